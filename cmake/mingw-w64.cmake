# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model, so
# std::thread and std::mutex work). Libraries and headers are looked up only in the
# MinGW sysroot and in WIN_DEPS_PREFIX, the private prefix that scripts/build-windows
# fills with the cross-built libcrypto, RE2, GoogleTest and the httplib/JSON headers;
# the host's /usr/include and /usr/lib are never searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR /usr/bin/${MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(WIN_DEPS_PREFIX "" CACHE PATH "Prefix with the cross-built third-party libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${WIN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable each: the GCC, C++ and thread runtimes are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the .exe files through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
