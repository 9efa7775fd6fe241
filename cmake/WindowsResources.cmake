# SPDX-License-Identifier: MIT
# What Explorer shows of a Windows program: its icon (made here from the SVG
# with Debian's librsvg and icoutils), its version information and its
# manifest (runs as the user who starts it; made for Windows 10 and 11).
enable_language(RC)
find_program(KWADREL_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KWADREL_ICOTOOL icotool REQUIRED)

set(kwadrel_icon ${CMAKE_BINARY_DIR}/packaging/kwadrel.ico)
set(kwadrel_icon_source ${CMAKE_SOURCE_DIR}/packaging/windows/kwadrel.svg)
set(kwadrel_icon_pngs)
foreach(size 16 32 48 256)
  set(png ${CMAKE_BINARY_DIR}/packaging/kwadrel-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${KWADREL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${kwadrel_icon_source}
    DEPENDS ${kwadrel_icon_source} VERBATIM)
  list(APPEND kwadrel_icon_pngs ${png})
endforeach()
list(POP_BACK kwadrel_icon_pngs kwadrel_icon_large)
# The largest size is kept as PNG inside the icon, as Windows expects it.
add_custom_command(OUTPUT ${kwadrel_icon}
  COMMAND ${KWADREL_ICOTOOL} -c -o ${kwadrel_icon} ${kwadrel_icon_pngs} -r ${kwadrel_icon_large}
  DEPENDS ${kwadrel_icon_pngs} ${kwadrel_icon_large} VERBATIM)
add_custom_target(kwadrel_icon DEPENDS ${kwadrel_icon})

string(REPLACE "." "," VERSION_COMMAS "${PROJECT_VERSION}")

# Gives target (a program) its resources; description is what Explorer shows.
function(kwadrel_windows_resources target description)
  set(PROGRAM ${target})
  set(DESCRIPTION "${description}")
  set(ICON ${kwadrel_icon})
  set(MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.manifest ${MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${kwadrel_icon};${MANIFEST}")
  add_dependencies(${target} kwadrel_icon)
endfunction()
