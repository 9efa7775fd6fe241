# SPDX-License-Identifier: MIT
# Removes what cmake --install put in place from this build tree, as written
# down in LIST: the files, then the directories the installs made, where they
# are empty. A file that a Debian package owns stays: removing it would break
# that package (an install over /usr, say).
#   cmake -DLIST=build/release/installed-files.txt -P Uninstall.cmake
if(NOT EXISTS "${LIST}")
  message(STATUS "Nothing to uninstall: no ${LIST}")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/InstallRecord.cmake)
kwadrel_read_install_record("${LIST}" files directories)

find_program(DPKG_QUERY dpkg-query)
set(left "")
foreach(file IN LISTS files)
  if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
    message(STATUS "Already gone: ${file}")
    continue()
  endif()
  if(DPKG_QUERY)
    execute_process(COMMAND ${DPKG_QUERY} --search "${file}" RESULT_VARIABLE not_owned
                    OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(not_owned EQUAL 0)
      string(REGEX REPLACE ":.*" "" owner "${owner}")
      message(STATUS "Kept, the package ${owner} owns it: ${file}")
      continue()
    endif()
  endif()
  file(REMOVE "${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(WARNING "Cannot remove ${file}")
    list(APPEND left "file\t${file}")
  else()
    message(STATUS "Removed: ${file}")
  endif()
endforeach()

# Deepest first, so that a directory empties before its parent is tried;
# rmdir leaves any directory that holds something else.
list(SORT directories)
list(REVERSE directories)
foreach(directory IN LISTS directories)
  if(NOT IS_DIRECTORY "${directory}")
    continue()
  endif()
  execute_process(COMMAND rmdir "${directory}" RESULT_VARIABLE kept ERROR_QUIET)
  if(kept EQUAL 0)
    message(STATUS "Removed: ${directory}/")
  else()
    message(STATUS "Kept, not empty: ${directory}/")
  endif()
endforeach()

if(left)
  list(JOIN left "\n" text)
  file(WRITE "${LIST}" "# What the uninstall could not remove.\n${text}\n")
  message(FATAL_ERROR "Some files are still installed; see ${LIST}")
endif()
file(REMOVE "${LIST}")
