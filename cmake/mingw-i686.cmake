# Cross-build of the shipped form: 32-bit x86 Windows DLLs with Debian's
# mingw-w64 (posix threads, which the test programs' std::thread needs). SSE2 scalar maths comes
# from the project's own flags for 32-bit targets.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ORV_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
