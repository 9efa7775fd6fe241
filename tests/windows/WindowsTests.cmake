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

# Every Wine run goes through one launcher, which picks the build's own
# prefix and settings.
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(WINE ${CMAKE_CROSSCOMPILING_EMULATOR})
set(WINE_RUN_LOG ${CMAKE_BINARY_DIR}/wine-run.log)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
set(WINE_ENVIRONMENT "WINEDEBUG=-all;WINEPREFIX=${WINE_PREFIX}")

# A wineserver that stays between the runs, which then start in a fraction of
# the time (one already running for the prefix serves as well); ended after
# the last test.
get_filename_component(wine_directory ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
find_program(KWADREL_WINESERVER NAMES wineserver64 wineserver PATHS ${wine_directory}
             NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# The server keeps no pipe of ctest's open, or ctest would wait for it.
add_test(NAME wine.start
  COMMAND sh -c "mkdir -p \"$WINEPREFIX\" && { \"$0\" -p >/dev/null 2>&1 </dev/null || true; } && \"$1\" wineboot --init >/dev/null 2>&1 </dev/null"
          ${KWADREL_WINESERVER} ${WINE_RUN})
set_tests_properties(wine.start PROPERTIES
  LABELS "unit;e2e" TIMEOUT 900 FIXTURES_SETUP wine ENVIRONMENT "${WINE_ENVIRONMENT}")
add_test(NAME wine.stop COMMAND ${KWADREL_WINESERVER} -k)
set_tests_properties(wine.stop PROPERTIES
  LABELS "unit;e2e" FIXTURES_CLEANUP wine ENVIRONMENT "${WINE_ENVIRONMENT}")

add_executable(unit_tests ${PLATFORM_FREE_UNIT_TESTS} expected_pages.cpp
  windows/clean_up_test.cpp windows/held_page_test.cpp windows/long_paths_test.cpp
  windows/marks_test.cpp windows/new_file_test.cpp windows/saver_calls.cpp windows/texts_test.cpp
  support/scratch_dir.cpp support/test_handles_windows.cpp)
target_include_directories(unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(unit_tests PRIVATE
  gridpage_table slidechain_slides pagekit pagekit_platform_headers gtest_main kwadrel_test_warnings)
set_target_properties(unit_tests PROPERTIES CROSSCOMPILING_EMULATOR ${WINE_RUN})
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 600 DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS unit TIMEOUT 900 FIXTURES_REQUIRED wine)

# Another program that holds a page open, for the end-to-end cases.
add_executable(hold_open windows/hold_open.cpp)
target_link_options(hold_open PRIVATE -municode)
target_link_libraries(hold_open PRIVATE kwadrel_test_warnings)

# The driver of the end-to-end tests runs on this machine, as on Linux.
ExternalProject_Add(e2e_driver
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/e2e-driver
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target e2e_tests
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  EXCLUDE_FROM_ALL OFF)
add_test(NAME e2e.windows COMMAND ${CMAKE_BINARY_DIR}/e2e-driver/tests/e2e_tests)
set_tests_properties(e2e.windows PROPERTIES
  LABELS e2e
  TIMEOUT 5400
  FIXTURES_REQUIRED wine
  ENVIRONMENT
    "${WINE_ENVIRONMENT};KWADREL_LAUNCHER=${WINE_RUN};KWADREL_HOLD_OPEN=$<TARGET_FILE:hold_open>;${PROGRAM_ENVIRONMENT}")

# The cases that page_saver.h names under its table, against this build's
# unit tests and the end-to-end driver's cases; those of the Linux side's
# own unit tests are the Linux build's to check.
add_test(NAME doc.saving_contract
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/contract_cases_test.sh ${CMAKE_SOURCE_DIR} tests/linux
    --with ${WINE_RUN} $<TARGET_FILE:unit_tests> ${CMAKE_BINARY_DIR}/e2e-driver/tests/e2e_tests)
set_tests_properties(doc.saving_contract PROPERTIES
  LABELS unit TIMEOUT 600 FIXTURES_REQUIRED wine ENVIRONMENT "${WINE_ENVIRONMENT}")

# The launcher's own rule: only Wine's start-up failure is tried again.
add_test(NAME wine.launcher
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_run_test.sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-run.in
          ${CMAKE_CURRENT_BINARY_DIR}/wine-run-test)
set_tests_properties(wine.launcher PROPERTIES LABELS unit TIMEOUT 60)

# The zip and what its programs import.
find_program(KWADREL_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
add_test(NAME package.windows
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/package_test.sh ${CMAKE_BINARY_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/package-test ${KWADREL_OBJDUMP})
set_tests_properties(package.windows PROPERTIES LABELS install TIMEOUT 120)
