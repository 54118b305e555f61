# Configures and builds the sanitizer build of the fuzz targets (see CMakeLists.txt here).
# cmake -DSOURCE=<tree> -DBINARY=<folder> -DGENERATOR=<g> -DCXX=<c++> -DCC=<cc> [-DLAUNCHER=<l>] -P
# A debug build: asserts on, and it compiles in half the time of -O1; the run is slower (about
# 1,000 inputs a second) but the whole step stays short.
set(_args -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -DPELKO_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug
          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
          # The placeholder page: the targets need no web UI, and its build writes into ui/.
          -DPELKO_WEB_UI=OFF)
if(LAUNCHER)
  list(APPEND _args -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${_args} OUTPUT_QUIET RESULT_VARIABLE _configured)
if(NOT _configured EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz build in ${BINARY} failed")
endif()
set(_jobs)
if(DEFINED ENV{PELKO_FUZZ_JOBS})
  set(_jobs --parallel $ENV{PELKO_FUZZ_JOBS})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target pelko_fuzz_targets ${_jobs}
                RESULT_VARIABLE _built)
if(NOT _built EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets in ${BINARY} failed")
endif()
