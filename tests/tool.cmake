# xbmtool run as a user runs it (the package tool/, one group per test): on every
# target, the win32 leg under wine; the peer groups compare with netpbm and
# the XBM files of other programs, which exist on Linux only.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the xbmtool tests are left out")
  return()
endif()

set(_tool_groups decode encode roundtrip view batch usage safe_output install
                 targets interrupt sizes inputs cli names identifiers formats messages habits)
if(NOT WIN32)
  list(APPEND _tool_groups peers_decode peers_encode peers_pbmtoxbm bad_use jobs progress reasons)
  # The failing disk that the reasons group preloads into the tool.
  add_library(xbmtool_fail_io MODULE tool/fail_io.c)
  target_link_libraries(xbmtool_fail_io PRIVATE ${CMAKE_DL_LIBS})
  # POSIX only: processes of the test's own, faults put in front of the C
  # library.
  list(APPEND _tool_groups ended_runs durability)
endif()
# Both targets: copies in place cut short, finished by the next run.
list(APPEND _tool_groups in_place)

# Both targets: runs that replace the same names of one folder at once.
list(APPEND _tool_groups other_writers)

# Both targets; its Pillow and peer-file checks run on Linux only.
list(APPEND _tool_groups png)
# Both targets: extended attributes and owners on Linux, the read-only
# attribute on Win32.
list(APPEND _tool_groups keep)
# The emulator goes over as one argument; the script splits it at blanks.
string(REPLACE ";" " " _emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
foreach(_group IN LISTS _tool_groups)
  add_test(NAME xbmtool_${_group}
    COMMAND ${Python3_EXECUTABLE} -m tool --tool $<TARGET_FILE:xbmtool>
            "--emulator=${_emulator}" --examples ${PROJECT_SOURCE_DIR}/examples
            --peers ${CMAKE_CURRENT_SOURCE_DIR}/peers --build ${CMAKE_BINARY_DIR} ${_group})
  # The package from the source tree, which gets no byte code. (A byte-code
  # prefix would reach the Python programs the groups start, too, and make
  # each of them compile its libraries again.)
  set_tests_properties(xbmtool_${_group} PROPERTIES ENVIRONMENT
    "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
endforeach()
if(WIN32)
  # Under wine every program shares one temporary folder, which the interrupt
  # group searches for leftovers; another group's copy of standard input
  # there would look like one.
  set_tests_properties(xbmtool_interrupt PROPERTIES RUN_SERIAL ON)
endif()

# Faults for the tool's groups (I/O errors, a kill at a chosen call), put in
# front of the C library with LD_PRELOAD; beside the tool, where they look.
if(NOT WIN32)
  add_library(xbmtool_faults SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tool/faults.c)
  target_link_libraries(xbmtool_faults PRIVATE ${CMAKE_DL_LIBS})
  # Not instrumented: it sits in front of the sanitizers' own interceptors.
  target_compile_options(xbmtool_faults PRIVATE -fno-sanitize=all)
  target_link_options(xbmtool_faults PRIVATE -fno-sanitize=all)
endif()
