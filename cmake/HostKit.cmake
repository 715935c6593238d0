# What a host author gets from `cmake --install` (and on Win32 from one ZIP):
# the module to load at run time, the kernel stand-in to link against (with
# import libraries by ordinal on Win32, for MinGW and for MSVC, and the .def
# they are made from), the public headers, the CMake package xbmfilter, the
# pkg-config file xbmfilter.pc, the example hosts, the sample pictures, the
# host guide, the licence and the third-party notices of what the binaries
# link (and on Win32 the toolchain file the guide's recipe names). Every
# file that points at another does so relative to itself, so the tree can be
# moved or unpacked anywhere. Components: runtime (the binaries), dev, and
# notices (LICENSE and THIRD-PARTY-NOTICES.txt); the tool's files are "tool".
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# File names as include/xbmfilter.h gives them (XBM_MODULE_FILE, XBM_KERNEL_FILE).
if(WIN32)
  # The module and the kernel beside the tool, as a Win32 host deploys them;
  # the documents at the top of the unpacked folder.
  set(XBM_MODULE_DEST ${CMAKE_INSTALL_BINDIR}/xbmfilter.dll)
  set(XBM_KERNEL_DEST ${CMAKE_INSTALL_BINDIR}/PXCORE32.dll)
  set(XBM_IMPLIB_DEST ${CMAKE_INSTALL_LIBDIR}/libpxcore32.dll.a)
  set(XBM_MSVC_IMPLIB_DEST ${CMAKE_INSTALL_LIBDIR}/PXCORE32.lib)
  set(XBM_DOC_DEST .)
  set(XBM_EXAMPLES_DEST examples)
else()
  set(XBM_MODULE_DEST ${XBM_INSTALL_MODULEDIR}/libxbmfilter.so)
  set(XBM_KERNEL_DEST ${CMAKE_INSTALL_LIBDIR}/libpxcore32.so)
  set(XBM_IMPLIB_DEST "")
  set(XBM_MSVC_IMPLIB_DEST "")
  set(XBM_DOC_DEST ${CMAKE_INSTALL_DOCDIR})
  set(XBM_EXAMPLES_DEST ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
set(XBM_CMAKE_DEST ${CMAKE_INSTALL_LIBDIR}/cmake/xbmfilter)
set(XBM_PKGCONFIG_DEST ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- Binaries and headers ----

get_filename_component(_module_dir ${XBM_MODULE_DEST} DIRECTORY)
install(TARGETS xbmfilter LIBRARY DESTINATION ${_module_dir} COMPONENT runtime)
if(WIN32)
  # Not the linker's import library of PXCORE32.dll: it names the services
  # undecorated, which a __stdcall caller cannot bind to. The one from
  # pxcore32_import.def binds by ordinal, as the module does.
  install(TARGETS pxcore32 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # Both import libraries from the one .def, which ships too: libpxcore32.dll.a
  # for MinGW's linker, PXCORE32.lib (COFF short imports) for MSVC's.
  find_program(XBM_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(NOT XBM_LLVM_DLLTOOL)
    message(FATAL_ERROR "llvm-dlltool (Debian package llvm) is missing: run scripts/setup.sh")
  endif()
  set(_def ${PROJECT_SOURCE_DIR}/kernel/pxcore32_import.def)
  set(_implib ${CMAKE_CURRENT_BINARY_DIR}/kit/libpxcore32.dll.a)
  set(_msvc_implib ${CMAKE_CURRENT_BINARY_DIR}/kit/PXCORE32.lib)
  add_custom_command(OUTPUT ${_implib} ${_msvc_implib}
    COMMAND ${CMAKE_DLLTOOL} -d ${_def} -l libpxcore32.dll.a -k
    COMMAND ${XBM_LLVM_DLLTOOL} -m i386 -d ${_def} -l PXCORE32.lib
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/kit
    DEPENDS ${_def}
    COMMENT "Import libraries of PXCORE32.dll for hosts")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/kit)
  add_custom_target(pxcore32_host_implib ALL DEPENDS ${_implib} ${_msvc_implib})
  install(FILES ${_implib} ${_msvc_implib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(FILES ${_def} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME PXCORE32.def COMPONENT dev)
else()
  install(TARGETS pxcore32 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
endif()
install(FILES include/xbmfilter.h include/pxcore32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)

# ---- CMake package and pkg-config file ----

configure_package_config_file(cmake/xbmfilterConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilterConfig.cmake
  INSTALL_DESTINATION ${XBM_CMAKE_DEST}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR XBM_MODULE_DEST XBM_KERNEL_DEST XBM_IMPLIB_DEST
            XBM_MSVC_IMPLIB_DEST)
# Records the 32-bit pointer size too: a 64-bit configuration is told the
# package does not fit instead of failing at link time.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilterConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilterConfigVersion.cmake
        DESTINATION ${XBM_CMAKE_DEST} COMPONENT dev)

# The prefix as seen from the .pc file's own folder, which may be given as
# an absolute path.
if(IS_ABSOLUTE "${XBM_PKGCONFIG_DEST}")
  set(_pc_folder "${XBM_PKGCONFIG_DEST}")
else()
  set(_pc_folder "${CMAKE_INSTALL_PREFIX}/${XBM_PKGCONFIG_DEST}")
endif()
file(RELATIVE_PATH XBM_PC_TO_PREFIX "${_pc_folder}" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" XBM_PC_TO_PREFIX "${XBM_PC_TO_PREFIX}")
configure_file(cmake/xbmfilter.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilter.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilter.pc DESTINATION ${XBM_PKGCONFIG_DEST}
        COMPONENT dev)

# ---- Documents and examples ----

# The notices: which binary links what, then the licence of each third party
# named there (licenses/), as this system's build links them.
if(WIN32)
  set(_third_parties mingw-w64-runtime gcc-runtime libspng zlib)
else()
  set(_third_parties gcc-runtime libspng zlib)
endif()
set(_head ${PROJECT_SOURCE_DIR}/licenses/${CMAKE_SYSTEM_NAME}.txt)
file(READ ${_head} _text)
string(CONFIGURE "${_text}" _notices_text @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_head})
foreach(_party IN LISTS _third_parties)
  set(_file ${PROJECT_SOURCE_DIR}/licenses/${_party}.txt)
  file(READ ${_file} _text)
  string(APPEND _notices_text "\n\n======== ${_party} ========\n\n${_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
endforeach()
# Written only when it changes, so that a new configuration reinstalls nothing.
set(_notices ${CMAKE_CURRENT_BINARY_DIR}/kit/THIRD-PARTY-NOTICES.txt)
set(_old "")
if(EXISTS ${_notices})
  file(READ ${_notices} _old)
endif()
if(NOT _old STREQUAL _notices_text)
  file(WRITE ${_notices} "${_notices_text}")
endif()

# The guide for host authors stands in for the project's README, which
# speaks of the source tree.
install(FILES docs/host-guide.md DESTINATION ${XBM_DOC_DEST} COMPONENT dev)
# Debian's packages carry these in their copyright files instead.
install(FILES LICENSE ${_notices} DESTINATION ${XBM_DOC_DEST} COMPONENT notices)
if(WIN32)
  # The toolchain file the guide's cross-building recipe names.
  install(FILES cmake/mingw-i686.cmake DESTINATION cmake COMPONENT dev)
endif()
install(FILES examples/host/CMakeLists.txt examples/host/info_and_load.c examples/host/save.c
        DESTINATION ${XBM_EXAMPLES_DEST}/host COMPONENT dev)
install(FILES examples/README.md examples/smiley.xbm examples/bell_x10.xbm examples/banner.xbm
        DESTINATION ${XBM_EXAMPLES_DEST} COMPONENT dev)

# ---- The Win32 archive: `cpack` in the build folder makes it ----

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME xbmfilter)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME xbmfilter-${PROJECT_VERSION}-win32)
  # Shipped without the debug information the build keeps for its own tests.
  set(CPACK_STRIP_FILES TRUE)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/docs/host-guide.md)
  set(CPACK_SOURCE_GENERATOR "")
  include(CPack)
else()
  # Debian's packages: `cpack -G DEB` in a build of the deb preset.
  include(cmake/DebianPackages.cmake)
endif()
