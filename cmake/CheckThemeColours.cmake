# cmake -DSOURCES=<folder> -P CheckThemeColours.cmake
# Fails when a QML file other than the theme names a colour by its hex value
# (or as white or black):
# every colour comes from Theme.qml, so the dark theme and a change of shade
# reach every screen.
file(GLOB_RECURSE qml_files "${SOURCES}/*.qml")
set(found "")
foreach(qml IN LISTS qml_files)
  if(qml MATCHES "/Support/Theme\\.qml$")
    continue()
  endif()
  file(STRINGS "${qml}" lines REGEX "\"(#[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]|white\"|black\")")
  foreach(line IN LISTS lines)
    if(line MATCHES "\"(#[0-9a-fA-F]+|white|black)\"")
      file(RELATIVE_PATH shown "${SOURCES}" "${qml}")
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${shown}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Colours named outside Theme.qml (add a role to the theme instead):${found}")
endif()
