# Run by `cmake --install`: writes the menu entry with the installed `velmora` in its Exec
# line. VELMORA_DESKTOP_IN and VELMORA_DESKTOP_OUT are set just before.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/velmora")
if(NOT exec MATCHES "^[-A-Za-z0-9_./+]+$")
  # Exec quoting (", `, $ and \ escaped, % doubled), then the string escape of the entry.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(VELMORA_EXEC "${exec}")
configure_file("${VELMORA_DESKTOP_IN}" "${VELMORA_DESKTOP_OUT}" @ONLY)
file(INSTALL "${VELMORA_DESKTOP_OUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
