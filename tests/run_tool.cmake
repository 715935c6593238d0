# Runs xbmtool info on a file that is not XBM and checks the refusal: the
# code's name and number on standard error, nothing on standard output, and
# exit status 1.
set(_cmd ${TOOL} info ${INPUT})
if(EMULATOR)
  list(PREPEND _cmd ${EMULATOR})
endif()
execute_process(COMMAND ${_cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit status ${rc}, expected 1\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT err MATCHES "README.md: .* \\(RC_BAD_DATA, -37\\)" OR NOT out STREQUAL "")
  message(FATAL_ERROR "unexpected output: ${out}\nstderr: ${err}")
endif()
