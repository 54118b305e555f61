# Run by the build (cmake -P): builds the web UI when its packages are installed, then packs its
# output; without them it packs the placeholder page. Several build folders may share one ui/
# folder, so the build and the packing of its output happen under one lock.
# MODE: AUTO builds the UI when ui/package.json and ui/node_modules exist, ON always builds it,
# OFF always packs the placeholder.
set(build_ui OFF)
if(MODE STREQUAL "ON")
  set(build_ui ON)
elseif(NOT MODE STREQUAL "OFF" AND EXISTS ${UI_DIR}/package.json AND IS_DIRECTORY ${UI_DIR}/node_modules)
  set(build_ui ON)
endif()
if(build_ui)
  file(LOCK ${UI_DIR}/node_modules/.pelko-ui-build.lock GUARD PROCESS TIMEOUT 900
       RESULT_VARIABLE lock_result)
  if(NOT lock_result STREQUAL "0")
    message(FATAL_ERROR "Could not lock the web UI build: ${lock_result}")
  endif()
  execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The web UI build (npm run build in ${UI_DIR}) failed: ${rc}")
  endif()
  set(dist ${UI_DIR}/dist)
else()
  message(STATUS "Packing the placeholder page in place of the web UI")
  set(dist ${PLACEHOLDER})
endif()
execute_process(
  COMMAND ${PACKER} assets --dist ${dist} --work ${OUT}.work --brotli ${BROTLI}
          --out ${OUT} --symbol ${SYMBOL}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Packing ${dist} failed")
endif()
