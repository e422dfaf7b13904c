# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# for std::thread and std::mutex). Used for the libraries built by
# scripts/windows-deps and for the project itself (scripts/build windows).
# LP07_WINDOWS_PREFIX: the folder holding those libraries; only it and the
# MinGW sysroot are searched, never the build machine's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LP07_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LP07_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LP07_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${LP07_MINGW}-windres)
set(CMAKE_AR ${LP07_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${LP07_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT LP07_WINDOWS_PREFIX AND DEFINED ENV{LP07_WINDOWS_PREFIX})
  set(LP07_WINDOWS_PREFIX "$ENV{LP07_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LP07_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${LP07_MINGW})
if(LP07_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${LP07_WINDOWS_PREFIX}")
  # pkg-config reads the Windows libraries' .pc files alone.
  set(ENV{PKG_CONFIG_LIBDIR} "${LP07_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
