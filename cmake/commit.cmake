# Run at every build (cmake -P): writes OUTPUT, a header that names the
# commit the sources are at, and whether they were changed since, as
# --version shows it, or nothing where they are not a clone. The header is
# rewritten only when that changes, so nothing else is compiled again.
# Usage: cmake -DPELIKORD_SOURCES=DIR -DOUTPUT=FILE -P commit.cmake
include("${CMAKE_CURRENT_LIST_DIR}/git.cmake")
pelikord_git(commit rev-parse --short=12 HEAD)
set(text "")
if(commit)
  pelikord_git(changes status --porcelain --untracked-files=no)
  if(changes)
    set(commit "${commit}, modified")
  endif()
  set(text " (commit ${commit})")
endif()
set(header "// Made by cmake/commit.cmake at every build.\n#define PELIKORD_COMMIT \"${text}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL header)
  file(WRITE "${OUTPUT}" "${header}")
endif()
