# Builds the example hosts as a host author does, with nothing but the kit,
# and runs them on the samples:
#   MODE install  `cmake --install` of the build into a fresh prefix
#   MODE zip      the Win32 ZIP from cpack, unpacked into a fresh folder
# Then: the tree's file list (and the archive's) against EXPECTED/<system>-tree.txt;
# every binary named in the third-party notices; the tool's output as the
# examples' README shows it; examples/host configured
# with only CMAKE_PREFIX_PATH (and the toolchain file, the ZIP's own from the
# ZIP), built, run; info_and_load built once more from pkg-config's flags
# alone (on Linux with the library folder as its run path) and run; on
# Win32 EXPECTED/msvc_host.c linked by an MSVC-style linker against
# PXCORE32.lib, its imports by ordinal, run; a 32-bit package refused by a
# configuration it does not fit.
#
#   cmake -DMODE=... -DBUILD=<build dir> -DWORK=<scratch dir> -DEXPECTED=<tests/kit>
#         -DSYSTEM=<Linux|Windows> -DEXAMPLES=<examples folder in the tree>
#         -DGENERATOR=... -DMAKE_PROGRAM=... -DTOOLCHAIN=<file> -DOTHER_TOOLCHAIN=<file>
#         -DC_COMPILER=... -DC_FLAGS=... -DLINK_FLAGS=... -DEMULATOR=<runner> -DPKG_CONFIG=... -DCPACK=...
#         -DCLANG=... -DLLD_LINK=... -DOBJDUMP=...
#         -P check_kit.cmake

# Runs a command; stops the test with its output unless it exits with 0.
function(must what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: exit status ${rc}\n${ARGN}\n${out}\n${err}")
  endif()
  set(MUST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# Text of a program's output or a file, with Win32 line ends made plain.
function(plain_text var text)
  string(REPLACE "\r\n" "\n" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The tree's files, relative to it, sorted, against an expected list.
function(check_list what have)
  file(STRINGS ${EXPECTED}/${SYSTEM}-tree.txt want)
  list(SORT have)
  list(SORT want)
  if(NOT have STREQUAL want)
    string(REPLACE ";" "\n  " have_text "${have}")
    string(REPLACE ";" "\n  " want_text "${want}")
    message(FATAL_ERROR "${what} holds\n  ${have_text}\nexpected\n  ${want_text}")
  endif()
endfunction()

set(exe "")
set(module_suffix ".so")
set(runner "")
if(SYSTEM STREQUAL "Windows")
  set(exe ".exe")
  set(module_suffix ".dll")
  set(runner ${EMULATOR})
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# ---- The tree ----

if(MODE STREQUAL "install")
  set(tree ${WORK}/prefix)
  must("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${tree})
  file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/*)
  check_list("the installed tree" "${files}")
elseif(MODE STREQUAL "zip")
  must("cpack" ${CPACK} -G ZIP --config ${BUILD}/CPackConfig.cmake -B ${WORK}/pack)
  file(GLOB zips ${WORK}/pack/*.zip)
  list(LENGTH zips count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} ZIP files: ${zips}")
  endif()
  get_filename_component(top ${zips} NAME)
  string(REGEX REPLACE "\\.zip$" "" top "${top}")
  must("list the ZIP" ${CMAKE_COMMAND} -E tar tf ${zips})
  string(REGEX REPLACE "\r?\n" ";" entries "${MUST_OUTPUT}")
  set(files "")
  foreach(entry IN LISTS entries)
    if(entry STREQUAL "" OR entry MATCHES "/$")
      continue()
    endif()
    string(FIND "${entry}" "${top}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "the ZIP holds ${entry} outside its folder ${top}")
    endif()
    string(LENGTH "${top}/" skip)
    string(SUBSTRING "${entry}" ${skip} -1 entry)
    list(APPEND files "${entry}")
  endforeach()
  check_list("the ZIP" "${files}")
  file(MAKE_DIRECTORY ${WORK}/unpacked)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${WORK}/unpacked
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "unpacking ${zips}: exit status ${rc}")
  endif()
  set(tree ${WORK}/unpacked/${top})
else()
  message(FATAL_ERROR "MODE is install or zip, not '${MODE}'")
endif()
set(samples ${tree}/${EXAMPLES})

# ---- The notices cover every binary the tree ships ----

get_filename_component(docs ${tree}/${EXAMPLES} DIRECTORY)
file(READ ${docs}/THIRD-PARTY-NOTICES.txt notices)
foreach(file IN LISTS files)
  if(file MATCHES "^bin/|^lib/[^/]*\\.so$")
    string(FIND "${notices}" "${file}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt does not say what ${file} links")
    endif()
  endif()
endforeach()
if(MODE STREQUAL "zip")
  # The recipe's toolchain file, as the ZIP carries it.
  set(TOOLCHAIN ${tree}/cmake/mingw-i686.cmake)
endif()

# ---- The example hosts through the CMake package ----

set(configure ${CMAKE_COMMAND} -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER})
if(MAKE_PROGRAM)
  list(APPEND configure -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(C_FLAGS)
  list(APPEND configure "-DCMAKE_C_FLAGS=${C_FLAGS}")
endif()
if(LINK_FLAGS)
  list(APPEND configure "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
endif()
must("configure examples/host" ${configure} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
     -S ${samples}/host -B ${WORK}/hosts -DCMAKE_PREFIX_PATH=${tree})
must("build examples/host" ${CMAKE_COMMAND} --build ${WORK}/hosts)

# Runs a built host in a folder; its exit status and standard output must be
# as expected (OUT: a file of EXPECTED, or text given inline as =TEXT).
# Files, not pipes: a wine server left running would hold a pipe open for
# seconds after the program ends.
function(check_run program dir status out)
  execute_process(COMMAND ${runner} ${program} ${ARGN} WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/run.out ERROR_FILE ${WORK}/run.err)
  file(READ ${WORK}/run.out have)
  file(READ ${WORK}/run.err err)
  if(out MATCHES "^=(.*)$")
    set(want "${CMAKE_MATCH_1}")
  else()
    file(READ ${EXPECTED}/${out} want)
  endif()
  plain_text(have "${have}")
  plain_text(err "${err}")
  if(NOT rc STREQUAL status OR NOT have STREQUAL want)
    message(FATAL_ERROR "${program} ${ARGN} in ${dir}: exit status ${rc}, expected ${status}\n"
                        "standard output:\n${have}\nexpected:\n${want}\nstandard error:\n${err}")
  endif()
endfunction()

set(out ${WORK}/out)
file(MAKE_DIRECTORY ${out})
set(info_and_load ${WORK}/hosts/info_and_load${exe})
set(save ${WORK}/hosts/save${exe})
check_run(${info_and_load} ${samples} 0 smiley.txt smiley.xbm)
check_run(${info_and_load} ${samples} 1 "=" README.md)
check_run(${info_and_load} ${samples} 3 "=" smiley.xbm no_such_module${module_suffix})
check_run(${save} ${out} 0 "=heart.xbm: 13 x 11 saved\n" heart.xbm)
file(READ ${out}/heart.xbm have)
file(READ ${EXPECTED}/heart.xbm want)
if(NOT have STREQUAL want)
  message(FATAL_ERROR "save wrote\n${have}\nexpected\n${want}")
endif()
check_run(${info_and_load} ${out} 0 heart.txt heart.xbm)
if(MODE STREQUAL "zip")
  # The archive's tool, stripped as it ships, still runs.
  check_run(${tree}/bin/xbmtool${exe} ${samples} 0
            "=smiley.xbm: 16 x 16, 1 bit per pixel, 64 bytes; identifier smiley, 8-bit items, file of 290 bytes\n"
            info smiley.xbm)
endif()

# The examples' README shows what the tree's tool prints on them.
set(shown "smiley.xbm bell_x10.xbm banner.xbm")
separate_arguments(shown_args UNIX_COMMAND "${shown}")
execute_process(COMMAND ${runner} ${tree}/bin/xbmtool${exe} info ${shown_args}
                WORKING_DIRECTORY ${samples} RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/info.out)
file(READ ${WORK}/info.out printed)
plain_text(printed "${printed}")
file(READ ${samples}/README.md readme)
string(FIND "${readme}" "$ xbmtool info ${shown}\n${printed}```" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "examples/README.md does not show what xbmtool info ${shown} prints "
                      "(exit status ${rc}):\n${printed}")
endif()

# ---- The same host through pkg-config ----

set(ENV{PKG_CONFIG_PATH} ${tree}/lib/pkgconfig)
must("pkg-config" ${PKG_CONFIG} --cflags --libs xbmfilter)
string(STRIP "${MUST_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
# The flags name folders of this tree, wherever it was put.
foreach(flag IN LISTS flags)
  if(flag MATCHES "^-[IL](.*)$")
    file(REAL_PATH "${CMAKE_MATCH_1}" dir)
    file(REAL_PATH "${tree}" root)
    string(FIND "${dir}/" "${root}/" at)
    if(NOT at EQUAL 0 OR NOT IS_DIRECTORY "${dir}")
      message(FATAL_ERROR "pkg-config gives ${flag}, not a folder of ${tree}: ${flags}")
    endif()
  endif()
endforeach()
set(pc ${WORK}/pkgconfig)
file(MAKE_DIRECTORY ${pc})
separate_arguments(cflags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(ldflags UNIX_COMMAND "${LINK_FLAGS}")
set(compile ${C_COMPILER} ${cflags} -std=c11 -Wall -Wextra -Wpedantic -Werror
            ${samples}/host/info_and_load.c ${flags} ${ldflags} -o ${pc}/info_and_load${exe})
if(SYSTEM STREQUAL "Windows")
  must("compile with pkg-config's flags" ${compile})
  file(COPY ${tree}/bin/PXCORE32.dll ${tree}/bin/xbmfilter.dll DESTINATION ${pc})
else()
  must("the module's path from pkg-config" ${PKG_CONFIG} --variable=module xbmfilter)
  string(STRIP "${MUST_OUTPUT}" module)
  must("pkg-config --variable=libdir" ${PKG_CONFIG} --variable=libdir xbmfilter)
  string(STRIP "${MUST_OUTPUT}" libdir)
  must("compile with pkg-config's flags" ${compile} "-DXBM_MODULE_PATH=\"${module}\""
       -Wl,-rpath,${libdir} -ldl)
endif()
check_run(${pc}/info_and_load${exe} ${samples} 0 smiley.txt smiley.xbm)

# ---- A host linked as MSVC links, through PXCORE32.lib ----

if(SYSTEM STREQUAL "Windows")
  set(msvc ${WORK}/msvc)
  file(MAKE_DIRECTORY ${msvc})
  must("compile for the MSVC ABI" ${CLANG} --target=i686-pc-windows-msvc -ffreestanding -std=c11
       -Wall -Wextra -Werror -I${tree}/include -c ${EXPECTED}/msvc_host.c -o ${msvc}/host.obj)
  must("link with PXCORE32.lib" ${LLD_LINK} /nologo /entry:start /subsystem:console /nodefaultlib
       ${msvc}/host.obj ${tree}/lib/PXCORE32.lib /out:${msvc}/host.exe)
  # The three services bound by ordinal, none by name.
  must("the host's imports" ${OBJDUMP} -p ${msvc}/host.exe)
  string(REGEX MATCH "DLL Name: PXCORE32.dll\n[^\n]*\n([^\n]+\n)+" imports "${MUST_OUTPUT}")
  string(REGEX MATCHALL "\t +(18[89]|190)  <none>" bound "${imports}")
  list(LENGTH bound count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "the MSVC-linked host does not import 188, 189 and 190 by ordinal:\n${imports}")
  endif()
  file(COPY ${tree}/bin/PXCORE32.dll DESTINATION ${msvc})
  check_run(${msvc}/host.exe ${samples} 0 "=")
endif()

# ---- A configuration the package does not fit is told so ----

if(SYSTEM STREQUAL "Windows")
  # A 32-bit Linux configuration against the Win32 tree.
  set(refused ${CMAKE_COMMAND} -G ${GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${OTHER_TOOLCHAIN})
  set(reason "built for Windows, the project for Linux")
else()
  # A configuration with the machine's own 64-bit compiler.
  set(refused ${CMAKE_COMMAND} -G ${GENERATOR})
  set(reason "version: [0-9.]+ \\(32bit\\)")
endif()
if(MAKE_PROGRAM)
  list(APPEND refused -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
execute_process(COMMAND ${refused} -S ${samples}/host -B ${WORK}/refused -DCMAKE_PREFIX_PATH=${tree}
                RESULT_VARIABLE rc OUTPUT_VARIABLE have ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")
if(rc EQUAL 0 OR NOT err MATCHES "${reason}")
  message(FATAL_ERROR "a configuration that does not fit: exit status ${rc}, expected a refusal "
                      "matching '${reason}'\n${have}\n${err}")
endif()
