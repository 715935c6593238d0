# The kit for host authors, as they meet it. The installed headers compile
# as pedantic C (kit_headers.c, at build time); the module and the kernel
# are built from the same kernel header. kit.install and, on Win32,
# kit.zip build examples/host against the installed tree or the unpacked ZIP
# alone, through the CMake package and through pkg-config, and run the
# hosts on the samples; on Win32 a host linked as MSVC links it, through
# PXCORE32.lib, runs too (check_kit.cmake).
add_library(kit_headers OBJECT kit_headers.c)
target_include_directories(kit_headers PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(kit_headers PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                                             C_EXTENSIONS OFF)
xbm_project_code(kit_headers)

find_program(XBM_PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT XBM_PKG_CONFIG)
  set(XBM_PKG_CONFIG pkg-config)  # the test names what is missing
endif()

# The example hosts are built like the project: same compiler, and on the
# sanitizer preset with the sanitizers, since the module they load has them;
# its C++ checks need their runtime in the C program too.
set(_kit_c_flags "${CMAKE_C_FLAGS}")
set(_kit_link_flags "")
if(XBM_SANITIZE)
  string(APPEND _kit_c_flags " -fsanitize=address,undefined -fno-sanitize-recover=all")
  if(CMAKE_C_COMPILER_ID MATCHES "Clang")
    set(_kit_link_flags "-fsanitize-link-c++-runtime -lstdc++")
  endif()
endif()
# An MSVC-ABI compiler and linker for the Win32 kit's COFF import library.
find_program(XBM_CLANG NAMES clang clang-14)
find_program(XBM_LLD_LINK NAMES lld-link lld-link-14)
foreach(_tool XBM_CLANG XBM_LLD_LINK)
  if(NOT ${_tool})
    set(${_tool} ${_tool})  # the test names what is missing
  endif()
endforeach()
if(WIN32)
  set(_kit_system Windows)
  set(_kit_other_toolchain ${PROJECT_SOURCE_DIR}/cmake/linux-i686.cmake)
else()
  set(_kit_system Linux)
  set(_kit_other_toolchain "")
endif()

set(_kit_modes install)
if(WIN32)
  list(APPEND _kit_modes zip)
endif()
foreach(_mode IN LISTS _kit_modes)
  add_test(NAME kit.${_mode}
    COMMAND ${CMAKE_COMMAND} -DMODE=${_mode} -DBUILD=${CMAKE_BINARY_DIR}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/kit/${_mode}
            -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/kit -DSYSTEM=${_kit_system}
            -DEXAMPLES=${XBM_EXAMPLES_DEST} "-DGENERATOR=${CMAKE_GENERATOR}"
            -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
            -DOTHER_TOOLCHAIN=${_kit_other_toolchain} -DC_COMPILER=${CMAKE_C_COMPILER}
            "-DC_FLAGS=${_kit_c_flags}" "-DLINK_FLAGS=${_kit_link_flags}" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DPKG_CONFIG=${XBM_PKG_CONFIG} -DCPACK=${CMAKE_CPACK_COMMAND}
            -DCLANG=${XBM_CLANG} -DLLD_LINK=${XBM_LLD_LINK} -DOBJDUMP=${CMAKE_OBJDUMP}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_kit.cmake)
  set_tests_properties(kit.${_mode} PROPERTIES RESOURCE_LOCK build_install)
endforeach()
# Every install of the build writes its install_manifest.txt: one at a time.
if(TEST xbmtool_install)
  set_tests_properties(xbmtool_install PROPERTIES RESOURCE_LOCK build_install)
endif()
