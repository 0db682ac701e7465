# Warnings are errors in Corvell's own targets; third-party targets keep their own flags.
function(corvell_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
endfunction()

# Registers one GoogleTest executable built from the given sources.
# Usage: corvell_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [ENV VAR=value ...])
function(corvell_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  corvell_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    CORVELL_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    CORVELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVELL_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The real tables under tests/data are opened in place, some of them exclusively, and the
  # engine locks them: tests that read them never run at the same time.
  set(properties RESOURCE_LOCK corvell_tests_data)
  if(T_ENV)
    list(APPEND properties ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
