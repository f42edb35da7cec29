# A header-only Debian package as an imported target.
# Native builds use the package's own CMake config. A cross build cannot:
# find_package finds nothing under the cross root, and the package's config
# would add -isystem /usr/include, which puts the host's C headers before
# mingw's. So the package's folder alone is copied into the build tree and
# used from there.
#   t42rm_header_only_package(TARGET PACKAGE FOLDER HEADER)
#   e.g. (CLI11::CLI11 CLI11 CLI CLI.hpp): /usr/include/CLI/CLI.hpp
function(t42rm_header_only_package target package folder header)
  if(TARGET ${target})
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(${package} CONFIG QUIET)
    if(TARGET ${target})
      return()
    endif()
  endif()
  set(headers /usr/include/${folder})
  if(NOT EXISTS ${headers}/${header})
    message(STATUS "${package} not found (no ${headers}/${header})")
    return()
  endif()
  set(root ${CMAKE_BINARY_DIR}/third_party/${package})
  file(COPY ${headers}/ DESTINATION ${root}/${folder})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root}
                                             INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${root})
endfunction()
