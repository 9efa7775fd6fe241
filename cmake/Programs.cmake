# SPDX-License-Identifier: MIT
# The programs. kwadrel_programs() in the top CMakeLists.txt holds the one
# list of them; each program's folder makes it with kwadrel_program(). The
# installs and the tests take the list from here, and the scripts from
# programs.txt in the build tree, one name a line.

# kwadrel_program(NAME TITLE title SOURCES source... [LIBRARIES library...])
# makes the program NAME from SOURCES, linked with LIBRARIES and pagekit,
# and installs it with its manual pages: NAME.1.in (English) and
# NAME.pl.1.in (Polish) in its folder, filled in with the version and the
# release date. TITLE is what Explorer shows of the Windows program, which
# has no manual pages.
function(kwadrel_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TITLE" "SOURCES;LIBRARIES")
  if(NOT arg_TITLE OR NOT arg_SOURCES)
    message(FATAL_ERROR "kwadrel_program(${name}): TITLE and SOURCES are needed")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} pagekit kwadrel_warnings)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(WIN32)
    kwadrel_windows_resources(${name} "${arg_TITLE}")
    return()
  endif()
  foreach(language en pl)
    if(language STREQUAL en)
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}.1.in)
      set(subdirectory man1)
    else()
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}.${language}.1.in)
      set(subdirectory ${language}/man1)
    endif()
    set(configured ${CMAKE_BINARY_DIR}/doc/${subdirectory}/${name}.1)
    configure_file(${source} ${configured} @ONLY)
    install(FILES ${configured} DESTINATION ${CMAKE_INSTALL_MANDIR}/${subdirectory})
  endforeach()
endfunction()

# kwadrel_programs(NAME...): the programs, each made in its folder NAME.
function(kwadrel_programs)
  foreach(name IN LISTS ARGN)
    add_subdirectory(${name})
  endforeach()
  set_property(GLOBAL PROPERTY KWADREL_PROGRAMS ${ARGN})
  list(JOIN ARGN "\n" names)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/programs.txt CONTENT "${names}\n" @ONLY)
endfunction()
