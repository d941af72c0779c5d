# Shared by the Linux cross toolchains (Debian's cross compilers); the file
# that includes this has read its build's row of cmake/builds.tsv
# (pelikord_toolchain_build): the target, the processor (the name `uname -m`
# gives on the board), the Debian architecture and the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(PELIKORD_CROSS_TRIPLET ${PELIKORD_TOOLCHAIN_triplet})
set(CMAKE_SYSTEM_PROCESSOR ${PELIKORD_TOOLCHAIN_machine})
set(PELIKORD_DEBIAN_ARCHITECTURE ${PELIKORD_TOOLCHAIN_arch})
set(PELIKORD_QEMU ${PELIKORD_TOOLCHAIN_emulator})

set(CMAKE_C_COMPILER ${PELIKORD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PELIKORD_CROSS_TRIPLET}-g++)
# GCC notes on ARM that some arguments (a vector's iterator among them) are
# passed otherwise than before GCC 7.1 (aarch64: 9.1). That matters only to
# code linked with objects of an older GCC, which never happens here; the
# objects are the same without the notes.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
# Static throughout, tests included: qemu-user runs a static program as it
# is, while a dynamic one needs -L, which makes qemu look every path up in
# that folder first. The presets of the Debian package's programs empty this
# and link as PELIKORD_STATIC says.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ctest runs the target's own test programs (the unit tests) under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELIKORD_QEMU})

set(CMAKE_FIND_ROOT_PATH /usr/${PELIKORD_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
