# Shared part of the toolchain files for Debian's cross compilers: the architecture's
# compilers, its libraries under /usr/TRIPLET, and qemu-user to run what is built. The
# including file sets CMAKE_SYSTEM_PROCESSOR, `triplet` (GNU's name of the architecture) and
# `qemu` (the qemu-user program for it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# -L finds the dynamic loader of a program that is not static. Its libraries are named too:
# where the same architecture is also installed multiarch (as for a cross-built Debian package),
# the host's ld.so.cache names that libc, of another version than this loader, and a program
# that loads the two together hangs in its first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L /usr/${triplet} -E LD_LIBRARY_PATH=/usr/${triplet}/lib)
