# Configures a small project holding this tree as a subproject and one probe
# per case: a source that includes one header, compiled with exactly the
# include directories of a layer's own sources. Wrong-way includes must fail
# to compile (header not found), right-way ones must compile.
# cmake -DT42RM_SOURCE=... -DWORK=... -DGENERATOR=... -DCXX=... -P layer_check.cmake

# name, layer's target, header, whether it must compile.
set(cases
  "common_up_to_protocol|t42rm_common|protocol/staging_layout.h|no"
  "platform_up_to_serial|t42rm_platform|serial/event_loop.h|no"
  "serial_to_sim|t42rm_serial|sim/device_protocol.h|no"
  "sim_up_to_cli|t42rm_sim|cli/flash/exit_status.h|no"
  "sim_up_to_protocol|t42rm_sim|protocol/staging_layout.h|no"
  "protocol_up_to_app|t42rm_protocol|app/transfer_progress.h|no"
  "app_to_cli|t42rm_app|cli/flash/exit_status.h|no"
  "cli_to_app|t42rm_cli|app/dialog_template.h|no"
  "common_own|t42rm_common|common/clock.h|yes"
  "serial_down_to_platform|t42rm_serial|platform/serial_device.h|yes"
  "protocol_down_to_serial|t42rm_protocol|serial/event_loop.h|yes"
  "app_down_to_protocol|t42rm_app|protocol/cSerialClient1.h|yes"
  "cli_down_to_sim|t42rm_cli|sim/device_simulator.h|yes"
)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src)
set(lists "cmake_minimum_required(VERSION 3.25)\nproject(t42rm_layer_probe CXX)\n")
string(APPEND lists "set(CMAKE_CXX_STANDARD 20)\nset(CMAKE_CXX_STANDARD_REQUIRED ON)\n")
string(APPEND lists "add_subdirectory(${T42RM_SOURCE} t42rm EXCLUDE_FROM_ALL)\n")
set(targets)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 layer)
  list(GET f 2 header)
  file(WRITE ${WORK}/src/${name}.cpp "#include \"${header}\"\n")
  string(APPEND lists
    "add_library(${name} OBJECT src/${name}.cpp)\n"
    "target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${layer},INCLUDE_DIRECTORIES>)\n"
    "file(GENERATE OUTPUT objects/${name} CONTENT \"$<TARGET_OBJECTS:${name}>\")\n")
  list(APPEND targets ${name})
endforeach()
file(WRITE ${WORK}/CMakeLists.txt "${lists}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build -G ${GENERATOR}
          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DT42RM_BUILD_TESTS=OFF
          -DT42RM_BUILD_GUI=OFF -DT42RM_BUILD_DOCS=OFF -DT42RM_BUILD_FUZZ=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe project does not configure:\n${out}")
endif()
# Every probe at once; the failing ones must not stop the others.
if(GENERATOR STREQUAL "Ninja")
  set(keep_going -k 0)
else()
  set(keep_going -k)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target ${targets} -- ${keep_going}
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)

set(wrong)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 2 header)
  list(GET f 3 builds)
  if(NOT EXISTS ${T42RM_SOURCE}/${header})
    list(APPEND wrong "${name}: ${header} is not a header of the tree (a probe of nothing)")
  endif()
  file(READ ${WORK}/build/objects/${name} object)
  if(EXISTS ${object})
    set(built yes)
  else()
    set(built no)
  endif()
  if(NOT built STREQUAL builds)
    list(APPEND wrong "${name}: #include \"${header}\" compiled: ${built}, expected ${builds}")
  elseif(builds STREQUAL "no")
    # It failed for the right reason: the header is not on its include path.
    string(REGEX MATCH "${header}[:' ]+([^\n]*)(No such file|not found)" why "${log}")
    if(NOT why)
      list(APPEND wrong "${name}: failed, but not because ${header} was not found")
    endif()
  endif()
endforeach()
if(wrong)
  list(JOIN wrong "\n" text)
  message(FATAL_ERROR "${text}\n--- build log:\n${log}")
endif()
list(LENGTH cases n)
message(STATUS "${n} probes as expected")
