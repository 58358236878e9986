# Cross-build for 64-bit Windows with Debian's mingw-w64 toolchain, posix
# threads flavour (std::thread and std::mutex need it). Programs are linked
# fully static, so the .exe needs no DLL beside it.
#
# VELTRANO_WIN_PREFIX (cache variable or environment) is the folder the
# third-party libraries were cross-built into (scripts/win-deps);
# VELTRANO_WIN_HEADERS the private include folder of the header-only ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTRANO_WIN_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTRANO_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRANO_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRANO_WIN_TRIPLE}-windres)
set(CMAKE_AR ${VELTRANO_WIN_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELTRANO_WIN_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT VELTRANO_WIN_PREFIX AND DEFINED ENV{VELTRANO_WIN_PREFIX})
  set(VELTRANO_WIN_PREFIX $ENV{VELTRANO_WIN_PREFIX})
endif()
if(NOT VELTRANO_WIN_HEADERS AND DEFINED ENV{VELTRANO_WIN_HEADERS})
  set(VELTRANO_WIN_HEADERS $ENV{VELTRANO_WIN_HEADERS})
endif()
# try_compile projects read this file again; hand the two folders on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELTRANO_WIN_PREFIX VELTRANO_WIN_HEADERS)

# Look for libraries, headers and packages only in the mingw sysroot and our
# prefix, never in the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRANO_WIN_TRIPLE})
if(VELTRANO_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VELTRANO_WIN_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} ${VELTRANO_WIN_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test programs through wine (scripts/wine-run picks the prefix).
get_filename_component(_veltrano_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_veltrano_root}/scripts/wine-run)
