# What both Windows toolchain files share; CORVELL_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${CORVELL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVELL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVELL_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CORVELL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs run alone: the C and C++ runtimes and winpthread are linked in statically. No link
# time in the PE header, so that the same sources give the same programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp ${CORVELL_MINGW_LINKER_FLAGS}")
