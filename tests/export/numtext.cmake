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
