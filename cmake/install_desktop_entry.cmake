# Run by `cmake --install`: writes the menu entry and the D-Bus service that starts Velmora
# when the desktop activates it by its application id (DBusActivatable), both with the
# installed `velmora` in their Exec lines. VELMORA_DESKTOP_IN, VELMORA_DESKTOP_OUT,
# VELMORA_SERVICE_IN and VELMORA_SERVICE_OUT are set just before.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/velmora")
set(service_exec "${exec}")
if(NOT exec MATCHES "^[-A-Za-z0-9_./+]+$")
  # Shell-like quoting, which both files share (", `, $ and \ escaped) ...
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(service_exec "\"${exec}\"")
  # ... then the menu entry's own: % doubled, and the string escape of the entry.
  string(REPLACE "%" "%%" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(VELMORA_EXEC "${exec}")
configure_file("${VELMORA_DESKTOP_IN}" "${VELMORA_DESKTOP_OUT}" @ONLY)
file(INSTALL "${VELMORA_DESKTOP_OUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
set(VELMORA_EXEC "${service_exec}")
configure_file("${VELMORA_SERVICE_IN}" "${VELMORA_SERVICE_OUT}" @ONLY)
file(INSTALL "${VELMORA_SERVICE_OUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/dbus-1/services")
