# Build for WebAssembly with Debian's emscripten: emscripten's own platform file, with the
# libraries of build-web/deps (scripts/web-deps.sh) found there alone. C++ exceptions are
# WebAssembly's own (Node and browsers run them natively). quillrake-cli is built for Node on
# the real file system; the page's module sets its own link options (web/).
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

set(QUILL_WEB_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-web/deps" CACHE PATH
    "Prefix of the libraries built for WebAssembly")
get_filename_component(QUILL_WEB_DEPS "${QUILL_WEB_DEPS}" ABSOLUTE)
list(PREPEND CMAKE_FIND_ROOT_PATH "${QUILL_WEB_DEPS}")
set(ENV{PKG_CONFIG_LIBDIR} "${QUILL_WEB_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_C_FLAGS_INIT "-fwasm-exceptions")
set(CMAKE_CXX_FLAGS_INIT "-fwasm-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fwasm-exceptions -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB")
