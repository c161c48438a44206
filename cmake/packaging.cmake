# Installing Velmora as a desktop program, and its Debian package (`make package`).
#
#   <prefix>/bin/velmora                       the command everyone runs
#   <prefix>/lib/velmora/velmora-desktop       the window, which `velmora` becomes
#   <prefix>/lib/velmora/velmora-webview.so    its web view, opened when the window is shown
#   <prefix>/share/applications/…desktop      the menu entry, starting <prefix>/bin/velmora
#   <prefix>/share/dbus-1/services/…service   the same, when the desktop activates the id over D-Bus
#   <prefix>/share/icons/hicolor/…             the icon in the usual sizes and scalable
#   <prefix>/share/metainfo/…metainfo.xml      AppStream, for software centres
#   <prefix>/share/man/man1/velmora.1.gz       the manual page
#   <prefix>/share/bash-completion, zsh, fish  completions
#
# The programs are installed stripped, with or without --strip. The development server
# stays out: it serves the page to a browser for work on the page, and would bring a web
# server and its library into every installation for no user's gain.

set(VELMORA_APP_ID com.tarnwick.velmora)
set(packaging_out "${CMAKE_BINARY_DIR}/packaging")

# The icon at the sizes desktops look for, drawn from the page's own icon.
set(VELMORA_ICON_SVG "${CMAKE_SOURCE_DIR}/ui/src/look/icon.svg")
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_pngs)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png "${packaging_out}/icons/hicolor/${size}x${size}/apps/${VELMORA_APP_ID}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${packaging_out}/icons/hicolor/${size}x${size}/apps"
    COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${VELMORA_ICON_SVG}"
    DEPENDS "${VELMORA_ICON_SVG}"
    VERBATIM)
  list(APPEND icon_pngs "${png}")
endforeach()

configure_file(packaging/${VELMORA_APP_ID}.metainfo.xml.in "${packaging_out}/${VELMORA_APP_ID}.metainfo.xml" @ONLY)
# The release's own date, not the build's, so the package is the same whenever it is built.
execute_process(COMMAND date -u -R -d "${VELMORA_RELEASE_DATE}" OUTPUT_VARIABLE VELMORA_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(packaging/changelog.in "${packaging_out}/changelog" @ONLY)
configure_file(packaging/velmora.1.in "${packaging_out}/velmora.1" @ONLY)
find_program(GZIP gzip REQUIRED)
foreach(doc changelog velmora.1)
  add_custom_command(OUTPUT "${packaging_out}/${doc}.gz"
    COMMAND "${GZIP}" -9nkf "${packaging_out}/${doc}"
    DEPENDS "${packaging_out}/${doc}"
    VERBATIM)
endforeach()
add_custom_target(velmora_desktop_files ALL DEPENDS ${icon_pngs} "${packaging_out}/changelog.gz"
                  "${packaging_out}/velmora.1.gz")

install(TARGETS velmora RUNTIME DESTINATION bin)
set(installed_programs bin/velmora)
if(TARGET velmora-desktop)
  install(TARGETS velmora-desktop RUNTIME DESTINATION lib/velmora)
  install(TARGETS velmora-webview LIBRARY DESTINATION lib/velmora)
  list(APPEND installed_programs lib/velmora/velmora-desktop lib/velmora/velmora-webview.so)
endif()
# Stripped as Debian strips them, the compiler's .comment and .note sections too, with or
# without --strip.
install(CODE "foreach(program ${installed_programs})
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"could not strip \${program}\")
  endif()
endforeach()")

# The menu entry starts the installed `velmora` by its full path, whatever the prefix given
# at install time: the entry is written then.
install(CODE "set(VELMORA_DESKTOP_IN \"${CMAKE_SOURCE_DIR}/packaging/${VELMORA_APP_ID}.desktop.in\")
set(VELMORA_DESKTOP_OUT \"${packaging_out}/${VELMORA_APP_ID}.desktop\")
set(VELMORA_SERVICE_IN \"${CMAKE_SOURCE_DIR}/packaging/${VELMORA_APP_ID}.service.in\")
set(VELMORA_SERVICE_OUT \"${packaging_out}/${VELMORA_APP_ID}.service\")")
install(SCRIPT cmake/install_desktop_entry.cmake)
install(FILES "${packaging_out}/${VELMORA_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
install(DIRECTORY "${packaging_out}/icons/hicolor" DESTINATION share/icons)
install(FILES "${VELMORA_ICON_SVG}" DESTINATION share/icons/hicolor/scalable/apps RENAME ${VELMORA_APP_ID}.svg)
install(FILES packaging/velmora.bash-completion DESTINATION share/bash-completion/completions RENAME velmora)
install(FILES packaging/_velmora DESTINATION share/zsh/vendor-completions)
install(FILES packaging/velmora.fish DESTINATION share/fish/vendor_completions.d)
install(FILES "${packaging_out}/velmora.1.gz" DESTINATION share/man/man1)
install(FILES packaging/copyright "${packaging_out}/changelog.gz" DESTINATION share/doc/velmora)

# The Debian package. Its dependencies on libraries come from the programs themselves
# (dpkg-shlibdeps, run by cmake/deb_depends.cmake); what no program links is listed by
# hand below.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Tarnwick <${VELMORA_CONTACT_EMAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELMORA_WEBSITE}")
# CPack indents the lines after the summary itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "switch between your git identities
Velmora keeps a list of your git identities (name, e-mail address, editor,
pull, line-ending, branch, push and colour settings, an SSH key, commit
signing, and the folders each one belongs to) and switches your global git
configuration between them after showing you what will change. Repositories
below a profile's folders always commit as that profile. A tray menu and a
global shortcut switch quickly; `velmora which` tells in a terminal which
identity a commit would use, and why.")
# CPack's own dpkg-shlibdeps run would come with ldconfig calls in postinst and postrm for
# any shared object under /usr/lib, and the web view module is no library of the system's:
# the window program opens it by its path. So the same run, without them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/deb_depends.cmake")
set(CPACK_VELMORA_PROGRAMS ${installed_programs})
# libcurl, libsodium and libarchive are opened with dlopen on first use (src/update/curl_api.cpp,
# sodium_api.cpp, archive_api.cpp), so no program links them and dpkg-shlibdeps cannot see
# them: the library dependencies given by hand. git is no library
# but a program that everything Velmora does runs (2.30 brought --fixed-value); ssh, gpg and
# xdg-open serve only parts of it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libsodium23, libarchive13, git (>= 1:2.30)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openssh-client, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnupg")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
include(CPack)
