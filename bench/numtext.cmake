# Number text speed against snprintf("%.15g") and std::to_chars(general, 15).
find_package(benchmark REQUIRED)
add_executable(numtext_bench ${CMAKE_CURRENT_LIST_DIR}/numtext_bench.cpp)
target_link_libraries(numtext_bench PRIVATE corvell_numtext benchmark::benchmark)
corvell_warnings(numtext_bench)
