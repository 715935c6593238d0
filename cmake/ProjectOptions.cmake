# Flags for the project's own code; third-party code (GoogleTest) gets none of them.

set(XBM_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 -Werror)

if(XBM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(XBM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT XBM_SANITIZE)
    message(FATAL_ERROR "XBM_FUZZ needs clang and XBM_SANITIZE=ON (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(WIN32)
  # One file per program or DLL: the GCC runtimes are linked in statically.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

function(xbm_project_code target)
  target_compile_options(${target} PRIVATE ${XBM_WARNINGS})
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden
                                               CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# A shipped Linux binary holds its own GCC runtime (libstdc++, libgcc), as
# every Win32 binary does: loading libstdc++.so.6 is most of a start's cost
# for a small file. --exclude-libs keeps the runtime's symbols out of the
# binary's dynamic symbols, so that each binary uses its own copy and no
# other program or library binds to it. The sanitizer builds keep the shared
# runtime their checks are made for.
function(xbm_own_runtime target)
  if(NOT WIN32 AND NOT XBM_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL
                                          -Wl,--gc-sections)
  endif()
endfunction()
