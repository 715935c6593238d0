# Debian packages for 32-bit Linux, made by `cpack -G DEB` in a build of the
# deb preset (docs/packaging.md):
#   xbmtool           the tool, its man page and bash completion (component tool)
#   libpxcore32       the kernel stand-in, named after its soname, and the
#                     module in the source's private library folder (runtime)
#   libxbmfilter-dev  headers, CMake package, pkg-config file, the guide and
#                     the examples (dev)
# Each carries its copyright file and the changelog from packaging/debian/;
# LICENSE and THIRD-PARTY-NOTICES.txt (component notices) stay out, the
# copyright files say what they say.
set(XBM_DEB_VERSION ${PROJECT_VERSION})
set(_deb ${PROJECT_SOURCE_DIR}/packaging/debian)
set(_deb_packages tool:xbmtool runtime:libpxcore32 dev:libxbmfilter-dev)

if(XBM_DEB)
  # Debian's changelog is compressed with no name or time in the header.
  find_program(XBM_GZIP gzip REQUIRED)
  set(_changelog ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.gz)
  add_custom_command(OUTPUT ${_changelog}
    COMMAND ${XBM_GZIP} -9nc ${_deb}/changelog > ${_changelog}
    DEPENDS ${_deb}/changelog VERBATIM)
  add_custom_target(deb_changelog ALL DEPENDS ${_changelog})
  foreach(_entry IN LISTS _deb_packages)
    string(REPLACE ":" ";" _entry "${_entry}")
    list(GET _entry 0 _component)
    list(GET _entry 1 _package)
    install(FILES ${_deb}/${_package}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package}
            RENAME copyright COMPONENT ${_component})
    install(FILES ${_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package}
            COMPONENT ${_component})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME xbmfilter)
set(CPACK_PACKAGE_VERSION ${XBM_DEB_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_SOURCE xbmfilter)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "XBM filter module developers <xbmfilter@example.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The man page compressed, as Debian's policy asks; ldconfig by trigger only.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianStage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianTrigger.cmake)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME xbmtool)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libpxcore32 (= ${XBM_DEB_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "convert, inspect and view XBM pictures
xbmtool is the reference host of the XBM filter module: it reads and
writes X11 bitmap (XBM) pictures through the module, converts them to and
from binary PBM and 1-bit PNG, reports their size and header, and shows
them as text.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libpxcore32)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The soname has no version, which a shlibs file cannot express: a symbols
# file gives hosts built against it their dependency, and a trigger runs
# ldconfig.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_deb}/libpxcore32/symbols
    ${_deb}/libpxcore32/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "XBM filter module and its kernel stand-in
The XBM filter module is a plug-in that a host imaging program loads at
run time to read and write X11 bitmap (XBM) pictures. It does its file
and memory work through a small kernel library, libpxcore32, which this
package provides over the system's own files.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libxbmfilter-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libpxcore32 (= ${XBM_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "XBM filter module - development files for hosts
The XBM filter module is a plug-in that a host imaging program loads at
run time to read and write X11 bitmap (XBM) pictures. This package holds
what a host author needs: the headers of the module and of its kernel,
a CMake package and a pkg-config file, the host guide, and example hosts
with sample pictures.")

include(CPack)
