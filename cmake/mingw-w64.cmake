# Cross-builds the Windows programs with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix), and runs the
# tests through Wine:  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRICKFELL_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix flavour: std::thread and std::mutex need its winpthreads.
set(CMAKE_C_COMPILER ${BRICKFELL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRICKFELL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRICKFELL_MINGW_TRIPLE}-windres)

# Only the cross root is searched for libraries and packages: nothing native may leak into an .exe.
set(CMAKE_FIND_ROOT_PATH /usr/${BRICKFELL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static an .exe dies silently for want of libwinpthread-1.dll and libstdc++-6.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(BRICKFELL_WINE wine)
if(BRICKFELL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BRICKFELL_WINE})
endif()
