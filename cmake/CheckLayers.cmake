# Fails when a source file includes a layer it may not. Run as
#   cmake -DSOURCE_DIR=<repo>/src -P CheckLayers.cmake
# The layers, lowest first: core → engine → rtc → livekit → call → app. A file
# may include its own layer and the layers below it, never one above. Inside
# rtc the engine-side bridge (rtc/bridge) never includes the typed side
# (rtc/*), and the typed side reaches the engine only through the bridge.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(layers core engine rtc livekit call app)

# The part a path stands in: "rtc/bridge" for the bridge, else its top folder.
function(part_of path out)
  if(path MATCHES "^rtc/bridge/")
    set(${out} "rtc/bridge" PARENT_SCOPE)
  else()
    string(REGEX REPLACE "/.*" "" top "${path}")
    set(${out} "${top}" PARENT_SCOPE)
  endif()
endfunction()

# Whether a file of part `from` may include a file of part `to`.
function(allowed from to out)
  set(ok FALSE)
  string(REGEX REPLACE "/.*" "" from_layer "${from}")
  string(REGEX REPLACE "/.*" "" to_layer "${to}")
  list(FIND layers "${from_layer}" from_index)
  list(FIND layers "${to_layer}" to_index)
  if(from_index LESS 0 OR to_index LESS 0)
    set(ok TRUE)  # not a layer of ours (generated files, system headers)
  elseif(from STREQUAL "rtc/bridge" AND to STREQUAL "rtc")
    set(ok FALSE)
  elseif(from STREQUAL "rtc" AND to STREQUAL "engine")
    set(ok FALSE)
  elseif(to_index LESS_EQUAL from_index)
    set(ok TRUE)
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h"
     "${SOURCE_DIR}/*.c")
list(FILTER files EXCLUDE REGEX "(^|/)node_modules/")
set(faults "")
foreach(file IN LISTS files)
  part_of("${file}" from)
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" included "${line}")
    part_of("${included}" to)
    allowed("${from}" "${to}" ok)
    if(NOT ok)
      string(APPEND faults "  ${file} includes ${included} (${from} may not include ${to})\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes across the layering:\n${faults}")
endif()

message(STATUS "layering holds")
