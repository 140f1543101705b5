# Included by `cmake --install` (orvane_install_launcher, OrvaneInstall.cmake)
# with ORVANE_LAUNCHER_SOURCE, _DESTINATION, _PROGRAM and _BINDIR set.
# Writes the desktop entry or systemd unit ORVANE_LAUNCHER_SOURCE into the
# destination folder with every "Exec=<program>" and "ExecStart=<program>"
# naming the program's installed path instead, quoted as the file's format
# requires when the path holds anything but plain characters.

get_filename_component(launcher_name "${ORVANE_LAUNCHER_SOURCE}" NAME)
if(IS_ABSOLUTE "${ORVANE_LAUNCHER_BINDIR}")
  set(launcher_program "${ORVANE_LAUNCHER_BINDIR}/${ORVANE_LAUNCHER_PROGRAM}")
else()
  set(launcher_program "${CMAKE_INSTALL_PREFIX}/${ORVANE_LAUNCHER_BINDIR}/${ORVANE_LAUNCHER_PROGRAM}")
endif()
if(IS_ABSOLUTE "${ORVANE_LAUNCHER_DESTINATION}")
  set(launcher_folder "${ORVANE_LAUNCHER_DESTINATION}")
else()
  set(launcher_folder "${CMAKE_INSTALL_PREFIX}/${ORVANE_LAUNCHER_DESTINATION}")
endif()

set(quoted "${launcher_program}")
if(NOT quoted MATCHES "^[A-Za-z0-9/._+@,:=-]+$")
  if(launcher_name MATCHES "\\.desktop$")
    # Exec quoting: within double quotes a backslash escapes " ` $ and
    # itself; "%" is a field code unless doubled; and the key's value is a
    # string, in which each backslash is written twice again.
    string(REPLACE "%" "%%" quoted "${quoted}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "\"" "\\\"" quoted "${quoted}")
    string(REPLACE "`" "\\`" quoted "${quoted}")
    string(REPLACE "$" "\\$" quoted "${quoted}")
    set(quoted "\"${quoted}\"")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
  else()
    # systemd: C-style escapes within double quotes, "%" a specifier and "$"
    # a variable unless doubled.
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "\"" "\\\"" quoted "${quoted}")
    string(REPLACE "%" "%%" quoted "${quoted}")
    string(REPLACE "$" "$$" quoted "${quoted}")
    set(quoted "\"${quoted}\"")
  endif()
endif()

file(READ "${ORVANE_LAUNCHER_SOURCE}" launcher_text)
set(launcher_text "\n${launcher_text}")
set(launcher_before "${launcher_text}")
foreach(key Exec ExecStart)
  foreach(after " " "\n")
    string(REPLACE "\n${key}=${ORVANE_LAUNCHER_PROGRAM}${after}" "\n${key}=${quoted}${after}"
           launcher_text "${launcher_text}")
  endforeach()
endforeach()
if(launcher_text STREQUAL launcher_before)
  message(FATAL_ERROR "${ORVANE_LAUNCHER_SOURCE} starts no ${ORVANE_LAUNCHER_PROGRAM} by its bare name")
endif()
string(SUBSTRING "${launcher_text}" 1 -1 launcher_text)

set(launcher_target "${launcher_folder}/${launcher_name}")
message(STATUS "Installing: $ENV{DESTDIR}${launcher_target}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${launcher_folder}")
file(WRITE "$ENV{DESTDIR}${launcher_target}" "${launcher_text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${launcher_target}")
