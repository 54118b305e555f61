# Fails, listing the files, when clang-format would change any C++ file under src/ or tests/.
# cmake -DSOURCE_DIR=<checkout> -DCLANG_FORMAT=<program> [-DGIT=<program>] -P format_check.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT CLANG_FORMAT OR NOT EXISTS "${CLANG_FORMAT}")
  message(FATAL_ERROR "clang-format is not installed; scripts/deps installs it.")
endif()

# The tracked files in a git checkout, else every file found.
set(files "")
set(listed 1)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT}" ls-files -- "src/*.cpp" "src/*.h" "tests/*.cpp" "tests/*.h"
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE out
    RESULT_VARIABLE listed
    ERROR_QUIET)
  if(listed EQUAL 0)
    string(REPLACE "\n" ";" files "${out}")
  endif()
endif()
if(NOT listed EQUAL 0)
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h"
       "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.h")
endif()
list(FILTER files EXCLUDE REGEX "(^|/)node_modules/")
set(present "")
foreach(f IN LISTS files)
  if(NOT f STREQUAL "" AND EXISTS "${SOURCE_DIR}/${f}")
    list(APPEND present "${f}")
  endif()
endforeach()
if(NOT present)
  message(FATAL_ERROR "No C++ files found under ${SOURCE_DIR}/src or ${SOURCE_DIR}/tests.")
endif()

execute_process(
  COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${present}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE rc
  ERROR_VARIABLE diagnostics)
if(rc EQUAL 0)
  list(LENGTH present count)
  message(STATUS "${count} files are clang-formatted.")
  return()
endif()

string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: (error|warning): code should be clang-formatted"
       hits "${diagnostics}")
set(bad "")
foreach(hit IN LISTS hits)
  string(REGEX REPLACE ":[0-9]+:[0-9]+: .*" "" f "${hit}")
  list(APPEND bad "${f}")
endforeach()
list(REMOVE_DUPLICATES bad)
if(NOT bad)
  message(FATAL_ERROR "clang-format failed:\n${diagnostics}")
endif()
list(JOIN bad "\n  " shown)
message(FATAL_ERROR "These files are not clang-formatted (clang-format -i fixes them):\n  ${shown}")
