# Cross-building the Windows programs on Debian with MinGW-w64 (the POSIX
# thread model, so that std::thread and std::mutex work). The programs run
# here under Wine, which ctest uses to run the cross-built tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELUMAR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELUMAR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELUMAR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELUMAR_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELUMAR_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
