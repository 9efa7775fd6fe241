# SPDX-License-Identifier: MIT
# What an install puts in place: the programs (installed where they are
# built), the manual pages in English and Polish, and the documentation.
# Compressing the pages and Debian's own files are the packaging's work
# (debian/). The version and the release date are filled into the pages.
foreach(page gridpage slidechain)
  foreach(language en pl)
    if(language STREQUAL en)
      set(source ${CMAKE_SOURCE_DIR}/doc/${page}.1.in)
      set(subdirectory man1)
    else()
      set(source ${CMAKE_SOURCE_DIR}/doc/${language}/${page}.1.in)
      set(subdirectory ${language}/man1)
    endif()
    set(configured ${CMAKE_BINARY_DIR}/doc/${subdirectory}/${page}.1)
    configure_file(${source} ${configured} @ONLY)
    install(FILES ${configured} DESTINATION ${CMAKE_INSTALL_MANDIR}/${subdirectory})
  endforeach()
endforeach()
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
