# Build helpers that compile files into the program: the web UI's assets (Brotli-compressed with
# the `brotli` program) and the configuration data. They run the host tool `pelko-pack`.

find_program(PELKO_BROTLI_PROGRAM brotli REQUIRED)
find_program(PELKO_NPM_PROGRAM npm)
set(PELKO_ASSETS_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PELKO_WEB_UI AUTO CACHE STRING
    "Pack the built web UI: AUTO (when ui/package.json and ui/node_modules exist), ON, or OFF (placeholder page)")
set_property(CACHE PELKO_WEB_UI PROPERTY STRINGS AUTO ON OFF)

# pelko_pack_assets(OUT file.cpp SYMBOL name DIST folder)
# Packs every file of a fixed folder into an asset table reachable as
# `const AssetTable& pelko::config::generated::<name>()`.
function(pelko_pack_assets)
  cmake_parse_arguments(ARG "" "OUT;SYMBOL;DIST" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_DIST}/*)
  add_custom_command(
    OUTPUT ${ARG_OUT}
    COMMAND pelko-pack assets --dist ${ARG_DIST} --work ${ARG_OUT}.work
            --brotli ${PELKO_BROTLI_PROGRAM} --out ${ARG_OUT} --symbol ${ARG_SYMBOL}
    DEPENDS pelko-pack ${files}
    COMMENT "Packing ${ARG_DIST}"
    VERBATIM)
endfunction()

# pelko_pack_web_ui(OUT file.cpp SYMBOL name UI_DIR folder PLACEHOLDER folder)
# When UI_DIR holds package.json and node_modules, runs `npm run build` there and packs its dist
# folder; otherwise packs the placeholder page. The choice is made at build time.
function(pelko_pack_web_ui)
  cmake_parse_arguments(ARG "" "OUT;SYMBOL;UI_DIR;PLACEHOLDER" "" ${ARGN})
  file(GLOB_RECURSE placeholder_files CONFIGURE_DEPENDS ${ARG_PLACEHOLDER}/*)
  set(ui_inputs)
  if(NOT PELKO_WEB_UI STREQUAL "OFF" AND EXISTS ${ARG_UI_DIR}/package.json)
    # vite.config.ts by its name: vite and vitest write vite.config.ts.timestamp-*.mjs beside it while
    # they load it, which would make the build re-run and the web UI be packed again.
    file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
      ${ARG_UI_DIR}/src/*
      ${ARG_UI_DIR}/public/*
      ${ARG_UI_DIR}/index.html
      ${ARG_UI_DIR}/package.json
      ${ARG_UI_DIR}/package-lock.json
      ${ARG_UI_DIR}/vite.config.ts
      ${ARG_UI_DIR}/tsconfig*.json)
    if(EXISTS ${ARG_UI_DIR}/node_modules/.package-lock.json)
      list(APPEND ui_inputs ${ARG_UI_DIR}/node_modules/.package-lock.json)
    endif()
  endif()
  set(npm ${PELKO_NPM_PROGRAM})
  if(NOT npm)
    set(npm npm)
  endif()
  add_custom_command(
    OUTPUT ${ARG_OUT}
    COMMAND ${CMAKE_COMMAND}
            -DUI_DIR=${ARG_UI_DIR} -DPLACEHOLDER=${ARG_PLACEHOLDER} -DNPM=${npm}
            -DPACKER=$<TARGET_FILE:pelko-pack> -DBROTLI=${PELKO_BROTLI_PROGRAM}
            -DOUT=${ARG_OUT} -DSYMBOL=${ARG_SYMBOL} -DMODE=${PELKO_WEB_UI}
            -P ${PELKO_ASSETS_CMAKE_DIR}/pack_web_ui.cmake
    DEPENDS pelko-pack ${PELKO_ASSETS_CMAKE_DIR}/pack_web_ui.cmake ${placeholder_files} ${ui_inputs}
    COMMENT "Building and packing the web UI"
    USES_TERMINAL
    VERBATIM)
endfunction()

# pelko_embed(OUT file.cpp [JSON name=path ...] [BYTES name=path ...] [LITERAL name=value ...])
function(pelko_embed)
  cmake_parse_arguments(ARG "" "OUT" "JSON;BYTES;LITERAL" ${ARGN})
  set(args)
  set(deps)
  foreach(item IN LISTS ARG_JSON)
    list(APPEND args --json ${item})
    string(REGEX REPLACE "^[^=]*=" "" path ${item})
    list(APPEND deps ${path})
  endforeach()
  foreach(item IN LISTS ARG_BYTES)
    list(APPEND args --bytes ${item})
    string(REGEX REPLACE "^[^=]*=" "" path ${item})
    list(APPEND deps ${path})
  endforeach()
  foreach(item IN LISTS ARG_LITERAL)
    list(APPEND args --literal ${item})
  endforeach()
  add_custom_command(
    OUTPUT ${ARG_OUT}
    COMMAND pelko-pack embed --out ${ARG_OUT} ${args}
    DEPENDS pelko-pack ${deps}
    COMMENT "Embedding the configuration"
    VERBATIM)
endfunction()
