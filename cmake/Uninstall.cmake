# `make uninstall`: removes what `make install` put under PREFIX (cmake -DPREFIX=… -P this file):
# the app folder PREFIX/opt/ZELK, its desktop entry and its icon. What the user made while using
# ZELK (history, settings, login, the local server's accounts) lives elsewhere and stays.
if(NOT PREFIX)
  message(FATAL_ERROR "uninstall: PREFIX is not set")
endif()
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)

set(_app "${PREFIX}/opt/ZELK")
# Only a folder that is ZELK's app folder goes, whole: an update may have swapped in newer files.
if(EXISTS "${_app}/zelk" AND EXISTS "${_app}/bin/zelk")
  message(STATUS "Removing: ${_app}")
  file(REMOVE_RECURSE "${_app}")
elseif(EXISTS "${_app}")
  message(WARNING "uninstall: ${_app} is not a ZELK app folder; left in place")
endif()
foreach(_file share/applications/zelk.desktop share/icons/hicolor/scalable/apps/zelk.svg)
  if(EXISTS "${PREFIX}/${_file}")
    message(STATUS "Removing: ${PREFIX}/${_file}")
    file(REMOVE "${PREFIX}/${_file}")
  endif()
endforeach()
# The folder that held the app folder, when make install made it and nothing else is in it.
file(GLOB _left "${PREFIX}/opt/*")
if(EXISTS "${PREFIX}/opt" AND NOT _left)
  file(REMOVE_RECURSE "${PREFIX}/opt")
endif()
