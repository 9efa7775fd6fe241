# SPDX-License-Identifier: MIT
# Read by cpack before it builds a package. Without dpkg-shlibdeps cpack would
# quietly build a Debian package that names no dependencies.
if(CPACK_GENERATOR MATCHES "DEB")
  find_program(KWADREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT KWADREL_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is missing, so the package would name no dependencies: "
                        "install dpkg-dev (scripts/deps package)")
  endif()
endif()
