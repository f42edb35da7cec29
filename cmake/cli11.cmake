# CLI11 (header only) as the target CLI11::CLI11.
# Native builds use Debian's CMake package. A cross build cannot: find_package
# finds nothing under the cross root, and Debian's package would add
# -isystem /usr/include, which puts the host's C headers before mingw's. So the
# CLI folder alone is copied into the build tree and used from there.
if(TARGET CLI11::CLI11)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 CONFIG QUIET)
  if(TARGET CLI11::CLI11)
    return()
  endif()
endif()
set(T42RM_CLI11_HEADERS /usr/include/CLI CACHE PATH "Folder holding CLI.hpp")
if(NOT EXISTS ${T42RM_CLI11_HEADERS}/CLI.hpp)
  message(STATUS "CLI11 not found (no ${T42RM_CLI11_HEADERS}/CLI.hpp)")
  return()
endif()
set(cli11_root ${CMAKE_BINARY_DIR}/third_party/cli11)
file(COPY ${T42RM_CLI11_HEADERS}/ DESTINATION ${cli11_root}/CLI)
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${cli11_root}
                                              INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${cli11_root})
