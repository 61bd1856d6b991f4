# Cross-compiling the installer for 64-bit Windows with Debian's mingw-w64 (posix threads variant,
# for std::thread and std::mutex):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QX70_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QX70_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QX70_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QX70_MINGW_PREFIX}-windres)
set(CMAKE_ASM_COMPILER ${QX70_MINGW_PREFIX}-gcc-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${QX70_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their C and C++ run-time libraries, so that Wine and a bare Windows need no
# DLLs from the toolchain beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine: cmake/Qx70Win32.cmake sets CMAKE_CROSSCOMPILING_EMULATOR to a wrapper
# of wine with the build's private WINEPREFIX, unless it is given.
