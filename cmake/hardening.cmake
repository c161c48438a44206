# Debian's standard hardening (dpkg-buildflags, plus bindnow) for the builds that get
# installed. The sanitizer and fuzzing builds bring their own instrumentation, and
# _FORTIFY_SOURCE means nothing without optimisation, so a Debug build goes without.
if(NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
