# SPDX-License-Identifier: MIT
# The record of what cmake --install put in place from a build tree, read by
# the install (to add to it) and by the uninstall target (to remove it): a
# comment line, then "file<TAB>path" and "directory<TAB>path" lines.

# The files and directories written down in list_file (none where there is
# no record).
function(kwadrel_read_install_record list_file files_variable directories_variable)
  set(files "")
  set(directories "")
  if(EXISTS "${list_file}")
    file(STRINGS "${list_file}" lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^file\t(.+)$")
        list(APPEND files "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^directory\t(.+)$")
        list(APPEND directories "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(${files_variable} "${files}" PARENT_SCOPE)
  set(${directories_variable} "${directories}" PARENT_SCOPE)
endfunction()
