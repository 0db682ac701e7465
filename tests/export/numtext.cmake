# Number texts, format settings and date/time texts.
corvell_add_test(NAME numtext_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/numtext_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/format_settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/date_time_text_test.cpp
  LIBS corvell_numtext)
# The differential test runs a short count here; CORVELL_NUMTEXT_CASES=1000000 runs the full one.
corvell_add_test(NAME numtext_differential_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/numtext_differential_test.cpp
  LIBS corvell_numtext)
# The developer tool, run as a program.
corvell_add_test(NAME numtext_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/numtext_tool_test.cpp)
add_dependencies(numtext_tool_test numtext)
# The same comparison with the portable arithmetic alone (no 128-bit integer type, so no fast
# scaling either), as on a compiler or CPU without one.
corvell_add_test(NAME numtext_portable_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/numtext_differential_test.cpp
          ${PROJECT_SOURCE_DIR}/export/numtext.cpp
          ${PROJECT_SOURCE_DIR}/export/format_settings.cpp
  LIBS corvell_base)
target_compile_options(numtext_portable_test PRIVATE -U__SIZEOF_INT128__)
target_compile_definitions(numtext_portable_test PRIVATE CORVELL_NUMTEXT_PORTABLE CORVELL_NUMTEXT_DEFAULT_CASES=200000)
