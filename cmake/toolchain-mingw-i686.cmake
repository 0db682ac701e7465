# Cross build for 32-bit Windows with Debian's mingw-w64 compilers. The x87 unit quietens a
# signalling NaN when it loads one, which would change what a stored NaN reads as; SSE2 keeps
# doubles bit for bit, as on x86_64. Used by scripts/build-windows.sh i686.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CORVELL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# The 32-bit programs may use the whole 4 GiB that 64-bit Windows gives a 32-bit process.
set(CORVELL_MINGW_LINKER_FLAGS "-Wl,--large-address-aware")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
