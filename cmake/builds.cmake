# Reads the table of builds, cmake/builds.tsv (its head says what each
# field holds): PELIKORD_BUILDS lists the presets in the table's order, and
# PELIKORD_BUILD_<preset>_<field> holds each field of each (packages as a
# list). Included by the toolchain files and the package tests.
include_guard(GLOBAL)
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/builds.tsv" pelikordBuildLines REGEX "^[^#]")
list(POP_FRONT pelikordBuildLines pelikordBuildHeader)
string(REPLACE "\t" ";" PELIKORD_BUILD_FIELDS "${pelikordBuildHeader}")
set(PELIKORD_BUILDS "")
foreach(line IN LISTS pelikordBuildLines)
  string(REPLACE "\t" ";" values "${line}")
  list(GET values 0 preset)
  list(APPEND PELIKORD_BUILDS ${preset})
  foreach(field IN LISTS PELIKORD_BUILD_FIELDS)
    list(POP_FRONT values value)
    if(field STREQUAL "packages")
      string(REPLACE "," ";" value "${value}")
    endif()
    set(PELIKORD_BUILD_${preset}_${field} "${value}")
  endforeach()
endforeach()
unset(pelikordBuildLines)
unset(pelikordBuildHeader)

# pelikord_build_with(VARIABLE FIELD VALUE): the presets whose FIELD is
# VALUE (or, for packages, holds it), in the table's order.
function(pelikord_build_with variable field value)
  set(found "")
  foreach(preset IN LISTS PELIKORD_BUILDS)
    list(FIND PELIKORD_BUILD_${preset}_${field} "${value}" at)
    if(at GREATER -1)
      list(APPEND found ${preset})
    endif()
  endforeach()
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()

# pelikord_toolchain_build(TOOLCHAIN): for a toolchain file, the fields of
# the first build made with cmake/TOOLCHAIN.cmake, as PELIKORD_TOOLCHAIN_<field>.
macro(pelikord_toolchain_build toolchain)
  pelikord_build_with(pelikordToolchainBuilds toolchain ${toolchain})
  if(NOT pelikordToolchainBuilds)
    message(FATAL_ERROR "cmake/builds.tsv names no build of the toolchain ${toolchain}")
  endif()
  list(GET pelikordToolchainBuilds 0 pelikordToolchainBuild)
  foreach(field IN LISTS PELIKORD_BUILD_FIELDS)
    set(PELIKORD_TOOLCHAIN_${field} "${PELIKORD_BUILD_${pelikordToolchainBuild}_${field}}")
  endforeach()
endmacro()
