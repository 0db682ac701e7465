# numtext: prints the general number text (or the currency text) of values read from stdin.
add_executable(numtext ${CMAKE_CURRENT_LIST_DIR}/numtext.cpp)
target_link_libraries(numtext PRIVATE corvell_numtext)
corvell_warnings(numtext)
