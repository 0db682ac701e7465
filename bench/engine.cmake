# The engine's walk of a 1,000,000-record table of the export layout against plain read() of
# the same file. The table is written once by the test-only pxlib fixture and cached.
find_package(benchmark REQUIRED)
if(TARGET corvell_pxfixture)
  add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
  target_include_directories(engine_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(engine_bench PRIVATE corvell_engine corvell_pxfixture
                        benchmark::benchmark)
  corvell_warnings(engine_bench)
endif()
