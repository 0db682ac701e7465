# Tests of the export run and the export file writer.
corvell_add_test(NAME export_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/export_run_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/export_file_test.cpp
  LIBS corvell_export)
target_include_directories(export_run_test PRIVATE ${PROJECT_SOURCE_DIR})

# End to end: tables written by pxlib (test-only), read through TTable and the engine.
if(TARGET corvell_pxfixture)
  corvell_add_test(NAME export_table_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/export_table_test.cpp
    LIBS corvell_export corvell_pxfixture)
  target_include_directories(export_table_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The fault-injection suite: corvell-export under failing system calls (through a test-only
# LD_PRELOAD shim), signals and failing tables, as root and as an unprivileged user.
if(TARGET corvell_pxfixture)
  add_library(corvell_fault_shim MODULE ${CMAKE_CURRENT_LIST_DIR}/fault_shim.c)
  set_target_properties(corvell_fault_shim PROPERTIES PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(corvell_fault_shim PRIVATE -Wall -Wextra -Werror -U_FORTIFY_SOURCE)
  target_link_libraries(corvell_fault_shim PRIVATE ${CMAKE_DL_LIBS})
  corvell_add_test(NAME fault_injection_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_injection_test.cpp
    LIBS corvell_pxfixture)
  target_include_directories(fault_injection_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(fault_injection_test PRIVATE
    CORVELL_FAULT_SHIM="$<TARGET_FILE:corvell_fault_shim>")
  add_dependencies(fault_injection_test corvell-export corvell_fault_shim)
endif()
