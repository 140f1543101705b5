# Writes the build-provenance header from the state of the source tree.
# Run at configure time and again at every build (cmake -P):
#   -DSOURCE_DIR=<tree> -DTEMPLATE=<BuildProvenance.h.in> -DOUTPUT=<header>
#
# The header is rewritten only when the commit, branch, dirty flag or build
# number changed, so an unchanged tree rebuilds nothing; the build date is the
# time of the build that first saw this state. Without git or without a .git
# (a source archive) the stamps say so: commit 00000000, branch "unknown",
# clean, build number 0.

set(commit "00000000")
set(branch "unknown")
set(dirty "false")
set(number "0")

find_package(Git QUIET)
set(own_checkout FALSE)
if(GIT_FOUND)
  # Only the tree's own checkout counts: an unpacked source archive that
  # happens to sit inside some other repository must not take its stamps.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source_real)
    if(top STREQUAL source_real)
      set(own_checkout TRUE)
    endif()
  endif()
endif()
if(own_checkout)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=8 HEAD
    OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${out}" 0 8 commit)

    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --abbrev-ref HEAD
      OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND NOT out STREQUAL "")
      set(branch "${out}")
    endif()

    # Uncommitted changes to tracked files; untracked files (build trees,
    # editor files) do not make a build dirty.
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
      OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND NOT out STREQUAL "")
      set(dirty "true")
    endif()

    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-list --count HEAD
      OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND out MATCHES "^[0-9]+$")
      set(number "${out}")
    endif()
  endif()
endif()

# Branch names may hold characters that would end a C string literal.
string(REGEX REPLACE "[^A-Za-z0-9._/+-]" "_" branch "${branch}")

set(state "${commit}|${branch}|${dirty}|${number}")
set(previous "")
if(EXISTS "${OUTPUT}.state")
  file(READ "${OUTPUT}.state" previous)
endif()
if(EXISTS "${OUTPUT}" AND previous STREQUAL state)
  return()
endif()

string(TIMESTAMP ORVANE_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
set(ORVANE_GIT_COMMIT "${commit}")
set(ORVANE_GIT_BRANCH "${branch}")
set(ORVANE_GIT_DIRTY "${dirty}")
set(ORVANE_BUILD_NUMBER "${number}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
file(WRITE "${OUTPUT}.state" "${state}")
