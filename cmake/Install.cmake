# SPDX-License-Identifier: MIT
# What an install puts in place besides the programs and their manual pages
# (kwadrel_program in Programs.cmake): the documentation. Compressing the
# pages and Debian's own files are the packaging's work (debian/).
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The last install rule writes down what this install wrote, for the
# uninstall target below (the first is in RecordInstallStart.cmake).
set(KWADREL_RECORD_STEP end)
configure_file(${CMAKE_SOURCE_DIR}/cmake/RecordInstall.cmake.in ${CMAKE_BINARY_DIR}/RecordInstallEnd.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/RecordInstallEnd.cmake)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DLIST=${KWADREL_INSTALLED_LIST} -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing what cmake --install put in place"
  USES_TERMINAL
  VERBATIM)
