# Cross-build of the Windows x86-64 DLLs with Debian's mingw-w64 (posix
# threads, which the test programs' std::thread needs). Programs built here run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
