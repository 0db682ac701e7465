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
