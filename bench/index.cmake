# Walks in secondary-index order with right hints, wrong hints and an index out of date, on
# tables and index files written by the test-only fixture writers and cached.
find_package(benchmark REQUIRED)
if(TARGET corvell_pxfixture)
  add_executable(index_bench ${CMAKE_CURRENT_LIST_DIR}/index_bench.cpp)
  target_include_directories(index_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(index_bench PRIVATE corvell_engine corvell_pxfixture benchmark::benchmark)
  corvell_warnings(index_bench)
endif()
