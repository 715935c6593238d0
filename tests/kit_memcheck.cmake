# The example hosts, built against the installed kit alone, run under
# memcheck with its exit status as the verdict: a correct host that gates its
# CI on valgrind passes with no suppression file of its own.
#
#   cmake -DBUILD=<build dir> -DWORK=<scratch dir> -DEXAMPLES=<examples folder in the tree>
#         -DGENERATOR=... -DMAKE_PROGRAM=... -DTOOLCHAIN=<file> -DC_COMPILER=...
#         -DVALGRIND=<valgrind> -P kit_memcheck.cmake

function(must what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: exit status ${rc}\n${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)
set(tree ${WORK}/prefix)
must("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${tree})

set(configure ${CMAKE_COMMAND} -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
              -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
if(MAKE_PROGRAM)
  list(APPEND configure -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
must("configure examples/host" ${configure} -S ${tree}/${EXAMPLES}/host -B ${WORK}/hosts
     -DCMAKE_PREFIX_PATH=${tree})
must("build examples/host" ${CMAKE_COMMAND} --build ${WORK}/hosts)

set(memcheck ${VALGRIND} -q --error-exitcode=1 --leak-check=full)
foreach(run "info_and_load;${tree}/${EXAMPLES};smiley.xbm" "save;${WORK}/out;heart.xbm"
            "info_and_load;${WORK}/out;heart.xbm")
  list(GET run 0 host)
  list(GET run 1 dir)
  list(GET run 2 file)
  execute_process(COMMAND ${memcheck} ${WORK}/hosts/${host} ${file} WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${host} ${file} under memcheck: exit status ${rc}\n${out}\n${err}")
  endif()
endforeach()
