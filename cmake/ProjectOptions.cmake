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
