# SPDX-License-Identifier: MIT
# The first install rule: before anything is installed, it notes which of the
# install's directories are not there yet, so that the uninstall target
# removes the ones the install made, and only those.
set(KWADREL_INSTALLED_LIST ${CMAKE_BINARY_DIR}/installed-files.txt)
set(KWADREL_INSTALL_DIRECTORIES ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_MANDIR}/pl/man1 ${CMAKE_INSTALL_DOCDIR})
set(KWADREL_RECORD_STEP begin)
configure_file(${CMAKE_SOURCE_DIR}/cmake/RecordInstall.cmake.in ${CMAKE_BINARY_DIR}/RecordInstallBegin.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/RecordInstallBegin.cmake)
