# xbmtool run as a user runs it (tool_test.py, one group per test): on every
# target, the win32 leg under wine; the peer groups compare with netpbm and
# the XBM files of other programs, which exist on Linux only.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the xbmtool tests are left out")
  return()
endif()

set(_tool_test ${CMAKE_CURRENT_SOURCE_DIR}/tool_test.py)
set(_tool_groups decode encode roundtrip view batch usage safe_output install
                 targets interrupt sizes inputs)
if(NOT WIN32)
  list(APPEND _tool_groups peers_decode peers_encode peers_pbmtoxbm bad_use jobs)
endif()
# The emulator goes over as one argument; the script splits it at blanks.
string(REPLACE ";" " " _emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
foreach(_group IN LISTS _tool_groups)
  add_test(NAME xbmtool_${_group}
    COMMAND ${Python3_EXECUTABLE} ${_tool_test} --tool $<TARGET_FILE:xbmtool>
            "--emulator=${_emulator}" --examples ${PROJECT_SOURCE_DIR}/examples
            --peers ${CMAKE_CURRENT_SOURCE_DIR}/peers --build ${CMAKE_BINARY_DIR} ${_group})
endforeach()
if(WIN32)
  # Under wine every group makes its temporary folders in the one users
  # folder of the prefix, which the interrupt group searches for leftovers.
  set_tests_properties(xbmtool_interrupt PROPERTIES RUN_SERIAL TRUE)
endif()
