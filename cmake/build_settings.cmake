# The publisher's settings, fixed at build time: where updates come from, the key that must
# have signed them, and what the about dialog names. Set them with -D on the first configure,
# e.g. -DVELMORA_UPDATE_ORIGIN=https://updates.example.org. They become generated/build_settings.hpp.

set(VELMORA_UPDATE_ORIGIN "https://updates.tarnwick.com" CACHE STRING
  "Update server origin (scheme and host, optional port, no path): the manifest is <origin>/velmora/latest.json, the channel <origin>/velmora/channel.json")
# The default key's secret half was never kept: a build with the default accepts no package.
# Publishers set the Base64 of their own minisign public-key file (base64 -w0 minisign.pub).
set(VELMORA_UPDATE_PUBLIC_KEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODU4ODI2RDAyNDNENzA4OQpSV1NKY0QwazBDYUloYmh3K3llZGluVzFkYWx0UnFMMkR2RVJ0VEF6bktaRzQyNVROSWI3WmlPUgo="
  CACHE STRING "Base64 of the two-line minisign public-key file (152 characters) that update packages must be signed with")
set(VELMORA_CONTACT_EMAIL "hello@tarnwick.com" CACHE STRING "Contact address shown in the about dialog")
set(VELMORA_WEBSITE "https://tarnwick.com" CACHE STRING "Web site shown in the about dialog (https)")
set(VELMORA_TECHNOLOGY "C++23 core, GTK 3 and WebKitGTK window, Preact and TypeScript interface" CACHE STRING
  "One line naming the technologies, shown in the about dialog")

# Plain http only to this machine, for a local update server in tests.
if(NOT VELMORA_UPDATE_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$"
   AND NOT VELMORA_UPDATE_ORIGIN MATCHES "^http://(localhost|127\\.0\\.0\\.1)(:[0-9]+)?$")
  message(FATAL_ERROR "VELMORA_UPDATE_ORIGIN must be https://<host>[:port] with no path or final slash "
                      "(plain http only for localhost), not '${VELMORA_UPDATE_ORIGIN}'")
endif()
string(LENGTH "${VELMORA_UPDATE_PUBLIC_KEY}" key_length)
if(NOT key_length EQUAL 152 OR NOT VELMORA_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VELMORA_UPDATE_PUBLIC_KEY must be the 152-character Base64 of a minisign public-key file "
                      "(base64 -w0 minisign.pub)")
endif()
if(NOT VELMORA_CONTACT_EMAIL MATCHES "^[^@ \t\r\n\"\\\\]+@[^@ \t\r\n\"\\\\]+$")
  message(FATAL_ERROR "VELMORA_CONTACT_EMAIL must be an e-mail address, not '${VELMORA_CONTACT_EMAIL}'")
endif()
if(NOT VELMORA_WEBSITE MATCHES "^https://[^ \t\r\n\"\\\\]+$")
  message(FATAL_ERROR "VELMORA_WEBSITE must be an https address, not '${VELMORA_WEBSITE}'")
endif()
if(VELMORA_TECHNOLOGY STREQUAL "" OR VELMORA_TECHNOLOGY MATCHES "[\r\n]")
  message(FATAL_ERROR "VELMORA_TECHNOLOGY must be one non-empty line")
endif()
# The one free-text value, as a C++ string literal's contents.
string(REPLACE "\\" "\\\\" VELMORA_TECHNOLOGY_LITERAL "${VELMORA_TECHNOLOGY}")
string(REPLACE "\"" "\\\"" VELMORA_TECHNOLOGY_LITERAL "${VELMORA_TECHNOLOGY_LITERAL}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in" "${CMAKE_BINARY_DIR}/generated/build_settings.hpp" @ONLY)
