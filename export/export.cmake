# The export run, the export file writer and the signal clean-up of temporary files.
add_library(corvell_export
  ${CMAKE_CURRENT_LIST_DIR}/export_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replace_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temp_file_cleanup.cpp)
target_include_directories(corvell_export PUBLIC ${PROJECT_SOURCE_DIR})
# corvell_tableaccess and corvell_numtext are defined by other folders' files; names resolve
# when the build system is generated.
target_link_libraries(corvell_export PUBLIC corvell_tableaccess corvell_numtext corvell_base)
corvell_warnings(corvell_export)
