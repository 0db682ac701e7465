# corvell-export --sqlite on a generated 100,000-record table against the --all-fields export
# followed by the sqlite3 shell's .import (the generator uses pxlib; the product never links it).
if(TARGET corvell_pxfixture AND TARGET corvell-export)
  add_executable(sqlite_export_bench ${CMAKE_CURRENT_LIST_DIR}/sqlite_export_bench.cpp)
  target_include_directories(sqlite_export_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(sqlite_export_bench PRIVATE
    CORVELL_EXPORT_BINARY="$<TARGET_FILE:corvell-export>")
  target_link_libraries(sqlite_export_bench PRIVATE corvell_pxfixture)
  add_dependencies(sqlite_export_bench corvell-export)
  corvell_warnings(sqlite_export_bench)
endif()
