# SPDX-License-Identifier: MIT
# The same sources make the same bytes: the programs, the Windows zip and the
# Debian package carry SOURCE_DATE_EPOCH's time, never the time of the build.
# A packager's own SOURCE_DATE_EPOCH wins; otherwise the time of the last
# commit when the build tree was configured, or outside a checkout the date
# of the latest release in CHANGELOG.md.

# The latest release's date, YYYY-MM-DD, from its "## [x.y.z] - date" heading.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md releases REGEX "^## \\[[0-9.]+\\] - [0-9-]+$")
list(GET releases 0 latest_release)
string(REGEX REPLACE "^.* - " "" KWADREL_RELEASE_DATE "${latest_release}")
# The version is said in project() and released in the changelog: the two
# move together, so that no build of 1.1.0 is dated with 1.0.0's day.
string(REGEX REPLACE "^## \\[([0-9.]+)\\].*" "\\1" latest_version "${latest_release}")
if(NOT latest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's latest release is ${latest_version}, project() is at "
                      "${PROJECT_VERSION}: release both together")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(KWADREL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(KWADREL_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE KWADREL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE git_result)
    if(NOT git_result EQUAL 0)
      set(KWADREL_SOURCE_DATE_EPOCH "")
    endif()
  endif()
  if(NOT KWADREL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    # Midnight UTC of the release's day.
    execute_process(COMMAND date -u -d "${KWADREL_RELEASE_DATE}" +%s
                    OUTPUT_VARIABLE KWADREL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
if(NOT KWADREL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is no number of seconds: ${KWADREL_SOURCE_DATE_EPOCH}")
endif()

# The linker stamps a Windows program with SOURCE_DATE_EPOCH where it is set.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KWADREL_SOURCE_DATE_EPOCH})
