# Tests of the export run and the export file writer.
corvell_add_test(NAME export_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/export_run_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/export_file_test.cpp
  LIBS corvell_export)
target_include_directories(export_run_test PRIVATE ${PROJECT_SOURCE_DIR})
