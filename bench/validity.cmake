# corvell-export --check with long pictures against *@ on a generated table (the generator uses
# pxlib; the product never links it).
if(TARGET corvell_pxfixture AND TARGET corvell-export)
  add_executable(validity_bench ${CMAKE_CURRENT_LIST_DIR}/validity_bench.cpp)
  target_include_directories(validity_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(validity_bench PRIVATE
    CORVELL_EXPORT_BINARY="$<TARGET_FILE:corvell-export>")
  target_link_libraries(validity_bench PRIVATE corvell_pxfixture)
  add_dependencies(validity_bench corvell-export)
  corvell_warnings(validity_bench)
endif()
