# What `cmake --install` puts where, in the GNU layout below the prefix:
#   bin/                        Orvane, OrvaneAgent
#   lib/orvane/                 the programs' own shared libraries, the Qt Quick
#                               views with their QML modules (held in each
#                               library's resources) among them
#   share/orvane/               orvane-mcp-bridge, and an XDG autostart entry
#                               for the agent to copy where no systemd runs
#   share/systemd/user/         orvane-agent.service (not enabled)
#   share/applications/, share/icons/, share/gnome-shell/search-providers/
# The libraries are no one else's to link, so they sit in a folder of their
# own. Programs and libraries find them relative to themselves ($ORIGIN), so
# an installed tree needs nothing of the build tree and may be moved whole.
include(GNUInstallDirs)
set(ORVANE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/orvane)
file(RELATIVE_PATH ORVANE_BIN_TO_LIBDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/orvane)

# orvane_install_library(<target>): one of the programs' shared libraries.
function(orvane_install_library target)
  # Each library names its own neighbours: a run path is not inherited by
  # the libraries a program loads.
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${ORVANE_INSTALL_LIBDIR})
endfunction()

# orvane_install_program(<target>): a program of bin/.
function(orvane_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${ORVANE_BIN_TO_LIBDIR}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# orvane_install_launcher(<file> <destination> <program>)
# Installs a desktop entry or systemd unit whose Exec=/ExecStart= lines
# start <program> by its bare name, with that name replaced by the program's
# installed path: a prefix's bin/ (~/.local/bin, say) is often not on the
# search path the desktop session or the systemd user manager starts
# programs with. The path is known only at install time (--prefix), so the
# file is written then.
function(orvane_install_launcher file destination program)
  install(CODE "
    set(ORVANE_LAUNCHER_SOURCE \"${file}\")
    set(ORVANE_LAUNCHER_DESTINATION \"${destination}\")
    set(ORVANE_LAUNCHER_PROGRAM \"${program}\")
    set(ORVANE_LAUNCHER_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/InstallLauncher.cmake\")")
endfunction()
