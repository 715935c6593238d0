# What a host author gets from `cmake --install` (and on Win32 from one ZIP):
# the module to load at run time, the kernel stand-in to link against (with
# an import library by ordinal on Win32), the public headers, the CMake
# package xbmfilter, the pkg-config file xbmfilter.pc, the example hosts, the
# sample pictures, the README and the licence. Every file that points at
# another does so relative to itself, so the tree can be moved or unpacked
# anywhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# File names as include/xbmfilter.h gives them (XBM_MODULE_FILE, XBM_KERNEL_FILE).
if(WIN32)
  # The module and the kernel beside the tool, as a Win32 host deploys them;
  # the documents at the top of the unpacked folder.
  set(XBM_MODULE_DEST ${CMAKE_INSTALL_BINDIR}/xbmfilter.dll)
  set(XBM_KERNEL_DEST ${CMAKE_INSTALL_BINDIR}/PXCORE32.dll)
  set(XBM_IMPLIB_DEST ${CMAKE_INSTALL_LIBDIR}/libpxcore32.dll.a)
  set(XBM_DOC_DEST .)
  set(XBM_EXAMPLES_DEST examples)
else()
  set(XBM_MODULE_DEST ${CMAKE_INSTALL_LIBDIR}/libxbmfilter.so)
  set(XBM_KERNEL_DEST ${CMAKE_INSTALL_LIBDIR}/libpxcore32.so)
  set(XBM_IMPLIB_DEST "")
  set(XBM_DOC_DEST ${CMAKE_INSTALL_DOCDIR})
  set(XBM_EXAMPLES_DEST ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
set(XBM_CMAKE_DEST ${CMAKE_INSTALL_LIBDIR}/cmake/xbmfilter)
set(XBM_PKGCONFIG_DEST ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- Binaries and headers ----

get_filename_component(_module_dir ${XBM_MODULE_DEST} DIRECTORY)
install(TARGETS xbmfilter LIBRARY DESTINATION ${_module_dir})
if(WIN32)
  # Not the linker's import library of PXCORE32.dll: it names the services
  # undecorated, which a __stdcall caller cannot bind to. The one from
  # pxcore32_import.def binds by ordinal, as the module does.
  install(TARGETS pxcore32 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(_implib ${CMAKE_CURRENT_BINARY_DIR}/kit/libpxcore32.dll.a)
  add_custom_command(OUTPUT ${_implib}
    COMMAND ${CMAKE_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/kernel/pxcore32_import.def
            -l libpxcore32.dll.a -k
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/kit
    DEPENDS ${PROJECT_SOURCE_DIR}/kernel/pxcore32_import.def
    COMMENT "Import library of PXCORE32.dll for hosts")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/kit)
  add_custom_target(pxcore32_host_implib ALL DEPENDS ${_implib})
  install(FILES ${_implib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  install(TARGETS pxcore32 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES include/xbmfilter.h include/pxcore32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# ---- CMake package and pkg-config file ----

configure_package_config_file(cmake/xbmfilterConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilterConfig.cmake
  INSTALL_DESTINATION ${XBM_CMAKE_DEST}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR XBM_MODULE_DEST XBM_KERNEL_DEST XBM_IMPLIB_DEST)
# Records the 32-bit pointer size too: a 64-bit configuration is told the
# package does not fit instead of failing at link time.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilterConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilterConfigVersion.cmake
        DESTINATION ${XBM_CMAKE_DEST})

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
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kit/xbmfilter.pc DESTINATION ${XBM_PKGCONFIG_DEST})

# ---- Documents and examples ----

install(FILES README.md LICENSE DESTINATION ${XBM_DOC_DEST})
install(FILES examples/host/CMakeLists.txt examples/host/info_and_load.c examples/host/save.c
        DESTINATION ${XBM_EXAMPLES_DEST}/host)
install(FILES examples/README.md examples/smiley.xbm examples/bell_x10.xbm examples/banner.xbm
        DESTINATION ${XBM_EXAMPLES_DEST})

# ---- The Win32 archive: `cpack` in the build folder makes it ----

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME xbmfilter)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME xbmfilter-${PROJECT_VERSION}-win32)
  # Shipped without the debug information the build keeps for its own tests.
  set(CPACK_STRIP_FILES TRUE)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
  set(CPACK_SOURCE_GENERATOR "")
  include(CPack)
endif()
