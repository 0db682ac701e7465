# Portable field texts.
corvell_add_test(NAME portable_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portable_text_test.cpp
  LIBS corvell_writers)
target_include_directories(portable_text_test PRIVATE ${PROJECT_SOURCE_DIR})
