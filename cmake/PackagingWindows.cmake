# SPDX-License-Identifier: MIT
# The Windows zip: both programs, a short guide in Polish and in English,
# and the licence, with Windows line ends.
foreach(text CZYTAJ README)
  file(READ ${CMAKE_SOURCE_DIR}/packaging/windows/${text}.txt.in content)
  string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/${text}.txt "${content}")
endforeach()
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt "${licence}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/CZYTAJ.txt ${CMAKE_BINARY_DIR}/packaging/README.txt
              ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kwadrel)
set(CPACK_PACKAGE_FILE_NAME kwadrel-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
