# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
# Everything is linked statically, so the .exe files need no DLLs; CTest runs the test
# programs under wine. The libraries come from build-win/deps (scripts/windows-deps.sh)
# and from the MinGW-w64 packages in /usr/x86_64-w64-mingw32.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUILL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUILL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(QUILL_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-win/deps" CACHE PATH
    "Prefix of the libraries built for Windows")
get_filename_component(QUILL_WIN_DEPS "${QUILL_WIN_DEPS}" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH "${QUILL_WIN_DEPS}" /usr/${QUILL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (libdeflate, libimagequant) reads the .pc files of the Windows libraries alone,
# never the native system's.
set(ENV{PKG_CONFIG_LIBDIR} "${QUILL_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# /usr/x86_64-w64-mingw32/lib holds both libz.a and the import library of a zlib DLL.
set(ZLIB_USE_STATIC_LIBS ON)

# Without -static the programs need the MinGW runtime DLLs, and wine exits 53 without a word.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QUILL_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT QUILL_WINE)
  find_program(QUILL_WINE NAMES wine64 wine)
endif()
if(QUILL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QUILL_WINE}")
endif()
