# Build for the browser with Debian's emscripten package: WebAssembly and JavaScript.
#
# emcc runs JavaScript tools of its own (the optimizer, acorn) with the node on the PATH, and
# Debian keeps those modules in /usr/share/nodejs, where the node of this image does not look:
# every emcc call gets NODE_PATH, the compiler checks of this configure step included.
set(BASEDRILL_EMSCRIPTEN_NODE_PATH /usr/share/nodejs)
set(ENV{NODE_PATH} ${BASEDRILL_EMSCRIPTEN_NODE_PATH})
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${BASEDRILL_EMSCRIPTEN_NODE_PATH})
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${BASEDRILL_EMSCRIPTEN_NODE_PATH})
