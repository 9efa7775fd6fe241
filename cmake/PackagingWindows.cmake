# SPDX-License-Identifier: MIT
# The Windows zip: both programs, a short guide in Polish and in English,
# the licence and the notices of the toolchain's runtime parts linked into
# the programs, with Windows line ends. The guides and the licence (which
# names the "zespół") are UTF-8 with a byte order mark, which every Notepad
# from Windows 10 on reads as UTF-8.
string(ASCII 239 187 191 utf8_mark)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/packaging/windows/CZYTAJ.txt.in ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt.in
  ${CMAKE_SOURCE_DIR}/packaging/windows/THIRD-PARTY.txt ${CMAKE_SOURCE_DIR}/LICENSE)
foreach(text CZYTAJ README)
  file(READ ${CMAKE_SOURCE_DIR}/packaging/windows/${text}.txt.in content)
  string(REPLACE "@KWADREL_VERSION@" "${KWADREL_VERSION}" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/${text}.txt "${utf8_mark}${content}")
endforeach()
file(READ ${CMAKE_SOURCE_DIR}/packaging/windows/THIRD-PARTY.txt notices)
string(REPLACE "\n" "\r\n" notices "${notices}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/THIRD-PARTY.txt "${notices}")
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt "${utf8_mark}${licence}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/CZYTAJ.txt ${CMAKE_BINARY_DIR}/packaging/README.txt
              ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt ${CMAKE_BINARY_DIR}/packaging/THIRD-PARTY.txt
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kwadrel)
set(CPACK_PACKAGE_FILE_NAME kwadrel-${KWADREL_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# cpack dates the zip's entries with SOURCE_DATE_EPOCH where it is set; it
# is set here unless the packager gave one. A zip's times are the local
# times of whoever makes it: made under UTC, it is the same in every time
# zone.
file(WRITE ${CMAKE_BINARY_DIR}/CPackReproducible.cmake
  "if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
  "  set(ENV{SOURCE_DATE_EPOCH} ${KWADREL_SOURCE_DATE_EPOCH})\n"
  "endif()\n"
  "set(ENV{TZ} UTC)\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackReproducible.cmake)
include(CPack)
