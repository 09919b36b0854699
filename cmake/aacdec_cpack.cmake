# `cpack -G DEB` in the build folder makes aacdec_VERSION_ARCH.deb: the shared
# and static libraries, the headers, the CMake package, the pkg-config file,
# the command-line decoder and its manual page, under /usr.
set(AACDEC_PACKAGE_CONTACT "the aacdec authors" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")

set(CPACK_PACKAGE_NAME aacdec)
set(CPACK_PACKAGE_VENDOR "the aacdec authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${AACDEC_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The summary is the first line of the description; CPack indents the rest.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "A fixed-point AAC-LC decoder library behind a C interface of six\n"
       "functions, bit-identical on every platform, with no heap and no\n"
       "writable global data, and the aacdec command-line decoder (ADTS, ADIF,\n"
       "LOAS/LATM and raw data blocks to WAV). Licence: ISC.")
# Registers the shared library with ldconfig and writes its shlibs entry.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
find_program(AACDEC_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps knows only the build machine's libraries.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
elseif(AACDEC_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# Debian's name for the licence file of a package.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

include(CPack)
