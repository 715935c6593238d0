# The binary interface of the built files, checked with the binutils that
# read them (check_abi.cmake prints what it found when a check fails).
set(_abi_check ${CMAKE_CURRENT_LIST_DIR}/check_abi.cmake)

function(xbm_add_abi_test name kind tool file)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DCHECK=${kind} -DTOOL=${tool} -DFILE=${file}
                   -P ${_abi_check})
endfunction()

if(WIN32)
  set(_objdump "${CMAKE_OBJDUMP}")
  if(NOT _objdump)
    find_program(XBM_OBJDUMP NAMES i686-w64-mingw32-objdump objdump REQUIRED)
    set(_objdump "${XBM_OBJDUMP}")
  endif()
  xbm_add_abi_test(abi.module pe_module "${_objdump}" $<TARGET_FILE:xbmfilter>)
  xbm_add_abi_test(abi.kernel pe_kernel "${_objdump}" $<TARGET_FILE:pxcore32>)
  if(TARGET xbmtool)
    xbm_add_abi_test(abi.tool pe_program "${_objdump}" $<TARGET_FILE:xbmtool>)
  endif()
elseif(NOT XBM_SANITIZE)
  # Not with the sanitizers: their runtime adds symbols of its own.
  set(_readelf "${CMAKE_READELF}")
  if(NOT _readelf)
    find_program(XBM_READELF NAMES readelf REQUIRED)
    set(_readelf "${XBM_READELF}")
  endif()
  xbm_add_abi_test(abi.module elf_module "${_readelf}" $<TARGET_FILE:xbmfilter>)
  xbm_add_abi_test(abi.kernel elf_kernel "${_readelf}" $<TARGET_FILE:pxcore32>)
endif()

# The sources: the public header is the one definition of the interface.
add_test(NAME abi.one_definition
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_one_definition.cmake)
