# Every artefact of one commit is the same to the byte wherever, whenever
# and by whomever it is built: the paths the programs name are relative to
# the sources, the Windows program carries no link time (CMakeLists.txt),
# and the packages take their times from PELIKORD_SOURCE_DATE_EPOCH
# (packaging/).
include("${CMAKE_CURRENT_LIST_DIR}/git.cmake")

# That time: SOURCE_DATE_EPOCH where the packager sets it, else the last
# commit's in a clone, else that of CMakeLists.txt (which `git archive`
# sets to its commit's).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PELIKORD_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  pelikord_git(PELIKORD_SOURCE_DATE_EPOCH log -1 --format=%ct)
  if(NOT PELIKORD_SOURCE_DATE_EPOCH)
    file(TIMESTAMP "${PROJECT_SOURCE_DIR}/CMakeLists.txt" PELIKORD_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT PELIKORD_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${PELIKORD_SOURCE_DATE_EPOCH}\", not seconds since 1970")
endif()

# Debug information and __FILE__ name the sources from their top ("."), and
# the headers of a system root (cmake/debian11.cmake) as that system has
# them, wherever either is; the last map that matches is the one taken.
foreach(map "${PROJECT_SOURCE_DIR}=." "${CMAKE_SYSROOT}/=/")
  if(NOT map MATCHES "^/=")
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fdebug-prefix-map=${map}>"
                        "$<$<COMPILE_LANGUAGE:CXX>:-fmacro-prefix-map=${map}>")
  endif()
endforeach()

# What --version names: the commit, from cmake/commit.cmake at every build.
set(PELIKORD_COMMIT_HEADER "${PROJECT_BINARY_DIR}/generated/commit.h")
add_custom_target(commit_header
  COMMAND "${CMAKE_COMMAND}" "-DPELIKORD_SOURCES=${PROJECT_SOURCE_DIR}" "-DOUTPUT=${PELIKORD_COMMIT_HEADER}"
          -P "${CMAKE_CURRENT_LIST_DIR}/commit.cmake"
  BYPRODUCTS "${PELIKORD_COMMIT_HEADER}"
  COMMENT "Naming the commit for --version"
  VERBATIM)
# What every target that compiles the version text links.
add_library(pelikord_commit INTERFACE)
target_include_directories(pelikord_commit INTERFACE "${PROJECT_BINARY_DIR}/generated")
add_dependencies(pelikord_commit commit_header)
