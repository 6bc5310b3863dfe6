# `make install`: the app folder PREFIX/opt/ZELK (launcher zelk, bin/zelk, bin/zelk-server, bin/zelk-launch, icon
# and share/zelk/update-signer) plus a desktop entry and icon under PREFIX/share; PREFIX defaults
# to ~/.local; `make uninstall` (Uninstall.cmake) removes the same. `make package`: the app
# folder alone as ZELK-<version>-<build>.tar.gz, the form the updater unpacks and swaps in.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()

set(ZELK_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(ZELK_APP_FOLDER opt/ZELK)

# zelk-server beside the app: the account server the launcher starts when none is chosen.
install(TARGETS zelk zelk-server RUNTIME DESTINATION ${ZELK_APP_FOLDER}/bin COMPONENT zelk-app)
# The launcher knows the built-in account server: with none, it starts the zelk-server beside it.
configure_file(${ZELK_PACKAGING_DIR}/zelk.in ${CMAKE_BINARY_DIR}/packaging/zelk @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/zelk DESTINATION ${ZELK_APP_FOLDER} COMPONENT zelk-app)
# What runs that server, shared with `make run`.
install(PROGRAMS ${ZELK_PACKAGING_DIR}/zelk-launch DESTINATION ${ZELK_APP_FOLDER}/bin COMPONENT zelk-app)
install(FILES ${ZELK_PACKAGING_DIR}/zelk.svg DESTINATION ${ZELK_APP_FOLDER} COMPONENT zelk-app)
install(FILES ${ZELK_UPDATE_SIGNER_FILE} DESTINATION ${ZELK_APP_FOLDER}/share/zelk COMPONENT zelk-app)

install(FILES ${ZELK_PACKAGING_DIR}/zelk.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT zelk-desktop)
# The entry names the launcher by its absolute path, known only once the prefix is.
install(CODE "
  set(ZELK_APP_DIR \"\${CMAKE_INSTALL_PREFIX}/${ZELK_APP_FOLDER}\")
  set(_entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/zelk.desktop\")
  message(STATUS \"Installing: \${_entry}\")
  configure_file(\"${ZELK_PACKAGING_DIR}/zelk.desktop.in\" \"\${_entry}\" @ONLY)
" COMPONENT zelk-desktop)

set(ZELK_PACKAGE ${CMAKE_BINARY_DIR}/ZELK-${ZELK_VERSION}-${ZELK_BUILD}.tar.gz)
set(_stage ${CMAKE_BINARY_DIR}/package-stage)
add_custom_target(zelk-package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${_stage} --component zelk-app --strip
  COMMAND tar -C ${_stage}/opt -czf ${ZELK_PACKAGE} --owner=0 --group=0 ZELK
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E echo "package: ${ZELK_PACKAGE}"
  DEPENDS zelk zelk-server zelk-update-signer-file
  VERBATIM)
