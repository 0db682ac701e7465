# Tests of the Paradox engine.
corvell_add_test(NAME engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/engine_damage_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/val_file_test.cpp ${CMAKE_CURRENT_LIST_DIR}/salvage_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/collation_test.cpp
  LIBS corvell_engine)
target_include_directories(engine_test PRIVATE ${PROJECT_SOURCE_DIR})

# Values compared with pxlib, an independent reader (test-only; the product never links it).
if(TARGET corvell_pxfixture)
  corvell_add_test(NAME engine_pxlib_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_pxlib_test.cpp ${CMAKE_CURRENT_LIST_DIR}/index_order_test.cpp
    LIBS corvell_engine corvell_pxfixture)
  target_include_directories(engine_pxlib_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
