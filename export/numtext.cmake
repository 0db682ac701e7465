# Number texts, format settings and date/time texts: standard library and C library only (the
# conversion of the locale's texts into the ANSI code page comes from base).
add_library(corvell_numtext
  ${CMAKE_CURRENT_LIST_DIR}/numtext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_time_text.cpp)
target_link_libraries(corvell_numtext PUBLIC corvell_base)
corvell_warnings(corvell_numtext)
