# SPDX-License-Identifier: MIT
# The tests of the Windows build: the unit tests cross-compiled and run under
# Wine, and the end-to-end suite, whose driver is built for this machine in
# a tree of its own, run against the .exe files with Wine as the launcher.
include(GoogleTest)
include(ExternalProject)

# Debian's googletest package installs the sources; built here with the
# cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(WINE_ENVIRONMENT "WINEDEBUG=-all")

add_executable(unit_tests
  failure_test.cpp
  generation_date_test.cpp
  number_text_test.cpp
  page_lines_test.cpp
  shared_texts_test.cpp
  slides_test.cpp
  table_page_test.cpp
  expected_pages.cpp
  windows/platform_test.cpp)
target_include_directories(unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(unit_tests PRIVATE
  gridpage_table slidechain_slides pagekit pagekit_platform_headers gtest_main kwadrel_warnings)
target_compile_options(unit_tests PRIVATE -Wno-missing-field-initializers)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT "${WINE_ENVIRONMENT}")

# The driver of the end-to-end tests runs on this machine, as on Linux.
ExternalProject_Add(e2e_driver
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/e2e-driver
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKWADREL_HARDEN=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target e2e_tests
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  EXCLUDE_FROM_ALL OFF)
add_test(NAME e2e.windows COMMAND ${CMAKE_BINARY_DIR}/e2e-driver/tests/e2e_tests)
set_tests_properties(e2e.windows PROPERTIES
  LABELS e2e
  TIMEOUT 900
  ENVIRONMENT "${WINE_ENVIRONMENT};KWADREL_LAUNCHER=${CMAKE_CROSSCOMPILING_EMULATOR};KWADREL_GRIDPAGE=$<TARGET_FILE:gridpage>;KWADREL_SLIDECHAIN=$<TARGET_FILE:slidechain>")
