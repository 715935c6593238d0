# The kit for host authors, as they meet it. The installed headers compile
# as pedantic C and agree with the declarations the module and the kernel
# are built from (kit_headers.*, at build time).
add_library(kit_headers OBJECT kit_headers.cpp kit_headers.c)
target_include_directories(kit_headers PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(kit_headers PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                                             C_EXTENSIONS OFF)
xbm_project_code(kit_headers)
