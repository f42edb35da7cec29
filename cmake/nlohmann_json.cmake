# nlohmann-json (header only) as the target nlohmann_json::nlohmann_json.
# As for CLI11: native builds use Debian's CMake package; a cross build copies
# the nlohmann folder alone into the build tree, so that /usr/include (the
# host's C headers) never comes before mingw's.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json CONFIG QUIET)
  if(TARGET nlohmann_json::nlohmann_json)
    return()
  endif()
endif()
set(T42RM_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH "Folder holding json.hpp")
if(NOT EXISTS ${T42RM_NLOHMANN_JSON_HEADERS}/json.hpp)
  message(STATUS "nlohmann-json not found (no ${T42RM_NLOHMANN_JSON_HEADERS}/json.hpp)")
  return()
endif()
set(nlohmann_json_root ${CMAKE_BINARY_DIR}/third_party/nlohmann_json)
file(COPY ${T42RM_NLOHMANN_JSON_HEADERS}/ DESTINATION ${nlohmann_json_root}/nlohmann)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_json_root}
                      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${nlohmann_json_root})
