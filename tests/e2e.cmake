# End-to-end tests: the built module loaded at run time, real files, the real
# kernel stand-in; and the reference host tool run as a user runs it.
add_executable(e2e_tests e2e_test.cpp)
target_compile_definitions(e2e_tests PRIVATE XBM_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
target_link_libraries(e2e_tests PRIVATE hostlib GTest::gtest_main)
xbm_link_kernel(e2e_tests)
add_dependencies(e2e_tests xbmfilter)
xbm_add_gtest(e2e_tests)

# xbmtool info on the samples: one line per file, in order.
set(_examples ${PROJECT_SOURCE_DIR}/examples)
add_test(NAME xbmtool_info_samples
  COMMAND xbmtool info ${_examples}/smiley.xbm ${_examples}/bell_x10.xbm ${_examples}/banner.xbm)
set_tests_properties(xbmtool_info_samples PROPERTIES PASS_REGULAR_EXPRESSION
  "smiley.xbm: 16 x 16, 1 bit per pixel, 64 bytes; identifier smiley, 8-bit items, file of 290 bytes\r?\n[^\n]*bell_x10.xbm: 24 x 20, 1 bit per pixel, 80 bytes; identifier bell_x10, 16-bit items, file of 422 bytes\r?\n[^\n]*banner.xbm: 120 x 20, 1 bit per pixel, 320 bytes; identifier banner, 8-bit items")

# A file that is not XBM: the code's name and number, and exit status 1.
add_test(NAME xbmtool_info_refusal
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:xbmtool> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DINPUT=${PROJECT_SOURCE_DIR}/examples/README.md
          -P ${CMAKE_CURRENT_SOURCE_DIR}/run_tool.cmake)

# The JSON form parses as one array entry per file.
add_test(NAME xbmtool_info_json
  COMMAND xbmtool info --json ${_examples}/smiley.xbm)
set_tests_properties(xbmtool_info_json PROPERTIES PASS_REGULAR_EXPRESSION
  "\"ok\": true, \"result\": 1, \"name\": \"RC_SUCCESS\", \"formatId\": 110, \"width\": 16, \"height\": 16, \"bitsPerPixel\": 1, \"memorySize\": 64")

# Threads through one module and one kernel; under helgrind in a short form.
add_executable(stress_tests stress_test.cpp)
target_link_libraries(stress_tests PRIVATE hostlib GTest::gtest_main)
xbm_link_kernel(stress_tests)
add_dependencies(stress_tests xbmfilter)
add_test(NAME stress COMMAND stress_tests)

# Under valgrind (x86 Linux, without the sanitizers, which it cannot run
# beside): the end-to-end tests and the installed example hosts with no
# memory error and no leak, and the stress test in a short form under helgrind.
find_program(XBM_VALGRIND valgrind)
if(XBM_VALGRIND AND NOT WIN32 AND NOT XBM_SANITIZE)
  set(_vg ${XBM_VALGRIND} -q --error-exitcode=1)
  add_test(NAME memcheck.e2e
    COMMAND ${_vg} --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect
            --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/valgrind.supp $<TARGET_FILE:e2e_tests>)
  add_test(NAME memcheck.stress
    COMMAND ${_vg} --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect
            --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/valgrind.supp $<TARGET_FILE:stress_tests>)
  add_test(NAME helgrind.stress COMMAND ${_vg} --tool=helgrind $<TARGET_FILE:stress_tests>)
  set_tests_properties(memcheck.stress helgrind.stress PROPERTIES ENVIRONMENT XBM_STRESS_ITERATIONS=2)
  # The installed example hosts, with no suppression file (kit_memcheck.cmake).
  add_test(NAME memcheck.kit
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/kit/memcheck
            -DEXAMPLES=${XBM_EXAMPLES_DEST} "-DGENERATOR=${CMAKE_GENERATOR}"
            -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
            -DC_COMPILER=${CMAKE_C_COMPILER} -DVALGRIND=${XBM_VALGRIND}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/kit_memcheck.cmake)
  set_tests_properties(memcheck.kit PROPERTIES RESOURCE_LOCK build_install)
endif()
