# The programs of the Debian packages and the RPM are built with Debian 11's
# compilers, against its C library and C++ runtime, so that they need
# nothing newer than glibc 2.31 and run on Debian 11, Ubuntu 20.04, RHEL 9
# and every release since. `scripts/setup packages` bootstraps that Debian
# into build/debian11/toolchain (or PELIKORD_DEBIAN11_ROOT names another
# place); its compilers run here as they are, with this machine's assembler
# and linker. The file that includes this sets PELIKORD_DEBIAN11_TRIPLET.
if(DEFINED ENV{PELIKORD_DEBIAN11_ROOT})
  set(PELIKORD_DEBIAN11_ROOT "$ENV{PELIKORD_DEBIAN11_ROOT}")
else()
  get_filename_component(PELIKORD_DEBIAN11_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build/debian11/toolchain" ABSOLUTE)
endif()
set(compilers "${PELIKORD_DEBIAN11_ROOT}/usr/bin/${PELIKORD_DEBIAN11_TRIPLET}")
if(NOT EXISTS "${compilers}-g++-10")
  message(FATAL_ERROR "${compilers}-g++-10 is missing: run scripts/setup packages")
endif()
set(CMAKE_C_COMPILER "${compilers}-gcc-10")
set(CMAKE_CXX_COMPILER "${compilers}-g++-10")
set(CMAKE_SYSROOT "${PELIKORD_DEBIAN11_ROOT}")
# The root's binutils need that Debian's libraries; this machine's serve.
foreach(tool ar ranlib strip nm objcopy objdump readelf addr2line)
  string(TOUPPER "${tool}" variable)
  set(CMAKE_${variable} "/usr/bin/${PELIKORD_DEBIAN11_TRIPLET}-${tool}")
endforeach()
set(CMAKE_LINKER "/usr/bin/${PELIKORD_DEBIAN11_TRIPLET}-ld")
# A cross compiler (a cross toolchain was included first) would take the
# root's own cross assembler and linker too: this machine's come with the
# cross compilers of `scripts/setup arm`.
if(PELIKORD_CROSS_TRIPLET)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -B/usr/${PELIKORD_DEBIAN11_TRIPLET}/bin/")
  set(CMAKE_FIND_ROOT_PATH "${PELIKORD_DEBIAN11_ROOT}/usr/${PELIKORD_DEBIAN11_TRIPLET}")
endif()
