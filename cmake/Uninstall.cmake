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
# The folders make install made for them, where nothing else is in them now.
foreach(_dir opt share/applications share/icons/hicolor/scalable/apps share/icons/hicolor/scalable
        share/icons/hicolor share/icons share)
  file(GLOB _left "${PREFIX}/${_dir}/*" "${PREFIX}/${_dir}/.*")
  if(IS_DIRECTORY "${PREFIX}/${_dir}" AND NOT _left)
    file(REMOVE_RECURSE "${PREFIX}/${_dir}")
  endif()
endforeach()
