# The tool's manual page is made from its manual, docs/xbmtool.md, so that
# the two are one text. Linux only, where it is installed and read.
if(WIN32)
  return()
endif()
include(GNUInstallDirs)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(_page ${CMAKE_BINARY_DIR}/share/man/man1/xbmtool.1)
add_custom_command(OUTPUT ${_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/md2man.py
          ${PROJECT_SOURCE_DIR}/docs/xbmtool.md ${_page} xbmtool 1 "xbmfilter ${PROJECT_VERSION}"
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/md2man.py ${PROJECT_SOURCE_DIR}/docs/xbmtool.md
  COMMENT "Manual page xbmtool.1 from docs/xbmtool.md")
add_custom_target(xbmtool_manual ALL DEPENDS ${_page})
install(FILES ${_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

# The page renders without a complaint from the formatter that man uses.
find_program(XBM_GROFF groff)
if(XBM_BUILD_TESTS AND XBM_GROFF)
  add_test(NAME manual.page COMMAND ${XBM_GROFF} -k -man -Tutf8 -ww -z ${_page})
  set_tests_properties(manual.page PROPERTIES FAIL_REGULAR_EXPRESSION "warning|error")
elseif(XBM_BUILD_TESTS)
  message(STATUS "groff not found: the manual page is built but not checked")
endif()
