# Fails when an include runs against the one-way layout: core stands alone; a subsystem sees
# core, itself and the link store (checking also the search; the watch also checking); only a
# subsystem's endpoints files see the HTTP records or another subsystem's endpoints; nothing
# below app includes app.
# Run as: cmake -DSOURCE_DIR=<repository> -P layering.cmake
cmake_minimum_required(VERSION 3.25)

set(allowed_core core)
set(allowed_store core store)
set(allowed_index core index store)
set(allowed_checking core checking index store)
set(allowed_submission core submission store)
set(allowed_history core history store)
set(allowed_exports core exports store)
set(allowed_watch core watch checking index store)

set(problems "")
foreach(layer core store index checking submission history exports watch)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/${layer}/*.h
       ${SOURCE_DIR}/src/${layer}/*.cpp ${SOURCE_DIR}/src/${layer}/*.inc)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^#include \"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
      string(REGEX REPLACE "/.*" "" folder "${target}")
      if(NOT folder IN_LIST allowed_${layer})
        string(REPLACE ";" ", " allowed "${allowed_${layer}}")
        string(APPEND problems "  ${source}: ${target} (${layer} may include only ${allowed})\n")
      elseif(NOT layer STREQUAL "core" AND NOT name STREQUAL "endpoints" AND
             (target STREQUAL "core/http.h" OR target MATCHES "/endpoints\\.h$"))
        string(APPEND problems "  ${source}: ${target} (only endpoints files see HTTP records)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes against the layout:\n${problems}")
endif()
