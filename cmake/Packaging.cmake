# SPDX-License-Identifier: MIT
# Manual pages, documentation and the Debian package. The version comes from
# project() alone: it is filled into the manual pages and the package here.

# The manual pages are dated with the latest release in CHANGELOG.md.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md releases REGEX "^## \\[[0-9.]+\\] - [0-9-]+$")
list(GET releases 0 latest_release)
string(REGEX REPLACE "^.* - " "" KWADREL_RELEASE_DATE "${latest_release}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)

# Manual pages in Debian's layout: English in man1, Polish in pl/man1, each
# compressed as Debian wants them.
set(KWADREL_DOC_BUILD ${CMAKE_BINARY_DIR}/doc)
set(compressed_pages "")
foreach(page gridpage slidechain)
  foreach(language en pl)
    if(language STREQUAL en)
      set(source ${CMAKE_SOURCE_DIR}/doc/${page}.1.in)
      set(subdirectory man1)
    else()
      set(source ${CMAKE_SOURCE_DIR}/doc/${language}/${page}.1.in)
      set(subdirectory ${language}/man1)
    endif()
    set(configured ${KWADREL_DOC_BUILD}/${subdirectory}/${page}.1)
    configure_file(${source} ${configured} @ONLY)
    add_custom_command(OUTPUT ${configured}.gz
      COMMAND gzip -9nf -k ${configured}
      DEPENDS ${configured}
      COMMENT "Compressing ${subdirectory}/${page}.1"
      VERBATIM)
    list(APPEND compressed_pages ${configured}.gz)
    install(FILES ${configured}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${subdirectory})
  endforeach()
endforeach()

# The copyright file in the machine-readable form, made from LICENSE.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "^MIT License\n\n" "" license_text "${license_text}")
string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${license_text}")
set(KWADREL_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
file(WRITE ${KWADREL_DOC_BUILD}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: kwadrel\n"
  "\n"
  "Files: *\n"
  "Copyright: ${KWADREL_COPYRIGHT_HOLDER}\n"
  "License: Expat\n"
  " ${license_text}\n")
# The changelog in Debian's form, made from CHANGELOG.md.
add_custom_command(OUTPUT ${KWADREL_DOC_BUILD}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${KWADREL_DOC_BUILD}/changelog -DPACKAGE=kwadrel
          "-DMAINTAINER=${KWADREL_MAINTAINER}" -P ${CMAKE_SOURCE_DIR}/cmake/DebianChangelog.cmake
  COMMAND gzip -9nf ${KWADREL_DOC_BUILD}/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/cmake/DebianChangelog.cmake
  COMMENT "Making the Debian changelog"
  VERBATIM)
add_custom_target(documentation ALL DEPENDS ${compressed_pages} ${KWADREL_DOC_BUILD}/changelog.gz)
install(FILES ${KWADREL_DOC_BUILD}/copyright ${KWADREL_DOC_BUILD}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kwadrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kwadrel)
set(CPACK_PACKAGE_VENDOR "zespol Kwadrel")
set(CPACK_PACKAGE_CONTACT "${KWADREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multiplication table as static web pages")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_SOURCE_DIR}/packaging/description.txt)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageChecks.cmake)
include(CPack)
