# CPack runs this on the staged package before building the .deb: the programs' library
# dependencies from dpkg-shlibdeps, after the ones listed by hand.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(programs)
foreach(program IN LISTS CPACK_VELMORA_PROGRAMS)
  list(APPEND programs ".${CPACK_PACKAGING_INSTALL_PREFIX}/${program}")
endforeach()
# dpkg-shlibdeps wants to be in a source package: an empty debian/control will do.
file(MAKE_DIRECTORY "${root}/debian")
file(WRITE "${root}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps --ignore-missing-info -O ${programs}
  WORKING_DIRECTORY "${root}"
  OUTPUT_VARIABLE found
  ERROR_VARIABLE errors
  RESULT_VARIABLE failed)
file(REMOVE_RECURSE "${root}/debian")
if(failed OR NOT found MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps: ${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
