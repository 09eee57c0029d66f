# The browser backend, and the page: basedrill.html, one file that holds the program (WebAssembly
# inlined in its JavaScript), the terminal (xterm.js) and the page's own script and styles.

add_library(basedrill_platform STATIC
  src/console/web/platform_web.cpp
  src/console/web/page_input.cpp
  src/console/web/browser_keys.cpp
)
target_link_libraries(basedrill_platform PUBLIC basedrill_core)

# The npm packages, pinned by tools/web/package-lock.json and installed into the build tree:
# xterm.js for the page, and what the tests and the benchmark drive a browser with.
set(BASEDRILL_NPM_DIR ${CMAKE_BINARY_DIR}/npm)
set(BASEDRILL_NPM_STAMP ${BASEDRILL_NPM_DIR}/node_modules/.package-lock.json)
file(MAKE_DIRECTORY ${BASEDRILL_NPM_DIR})
add_custom_command(
  OUTPUT ${BASEDRILL_NPM_STAMP}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/tools/web/package.json
          ${PROJECT_SOURCE_DIR}/tools/web/package-lock.json ${BASEDRILL_NPM_DIR}
  COMMAND npm ci --no-audit --no-fund --loglevel=error
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/web/package.json ${PROJECT_SOURCE_DIR}/tools/web/package-lock.json
  WORKING_DIRECTORY ${BASEDRILL_NPM_DIR}
  COMMENT "Installing the pinned npm packages"
  VERBATIM)
add_custom_target(basedrill_npm DEPENDS ${BASEDRILL_NPM_STAMP})

# How a program becomes a page's module: Asyncify, so that its blocking waits give the browser
# back its thread (platform_web.cpp); one factory per page (createBasedrill), called once per run
# with the WebAssembly's bytes, which the page holds in base64 (so that the module never fetches
# them, not even from a data: URL); no file system, since the program opens no file.
set(BASEDRILL_WEB_LINK_OPTIONS
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=16384
  -sMODULARIZE=1 -sEXPORT_NAME=createBasedrill
  -sENVIRONMENT=web -sFILESYSTEM=0 -sEXIT_RUNTIME=0
  -sINITIAL_MEMORY=1048576 -sTOTAL_STACK=262144
)

# Makes `page` (a path) from the program `target`, linked for the page.
function(basedrill_web_page target page)
  target_link_options(${target} PRIVATE ${BASEDRILL_WEB_LINK_OPTIONS})
  set(shell ${PROJECT_SOURCE_DIR}/src/console/web/page)
  set(xterm ${BASEDRILL_NPM_DIR}/node_modules/@xterm/xterm)
  set(assemble ${PROJECT_SOURCE_DIR}/tools/web/assemble.mjs)
  add_custom_command(
    OUTPUT ${page}
    COMMAND node ${assemble} ${shell}/template.html ${page}
            XTERM_CSS=${xterm}/css/xterm.css PAGE_CSS=${shell}/page.css
            XTERM_JS=${xterm}/lib/xterm.js PROGRAM_JS=$<TARGET_FILE:${target}>
            PROGRAM_WASM_BASE64=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.wasm
            HOST_JS=${shell}/host.js
    DEPENDS ${target} ${BASEDRILL_NPM_STAMP} ${shell}/template.html ${shell}/page.css
            ${shell}/host.js ${assemble}
    COMMENT "Putting the page together: ${page}"
    VERBATIM)
  add_custom_target(${target}_page ALL DEPENDS ${page})
endfunction()
