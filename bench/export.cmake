# corvell-export on a generated 1,000,000-record table against a pxlib + snprintf("%.15g")
# baseline (pxlib is used by this benchmark only, never by the product).
if(TARGET corvell_pxfixture AND TARGET corvell-export)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PXLIB_EXPORT_BENCH REQUIRED IMPORTED_TARGET pxlib)
  add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
  target_include_directories(export_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(export_bench PRIVATE
    CORVELL_EXPORT_BINARY="$<TARGET_FILE:corvell-export>")
  target_link_libraries(export_bench PRIVATE corvell_pxfixture PkgConfig::PXLIB_EXPORT_BENCH)
  # The test-only fault shim, loaded into corvell-export to skip its fsync calls: the cost of
  # flushing the export file is the difference.
  if(NOT TARGET corvell_fault_shim)
    add_library(corvell_fault_shim MODULE ${PROJECT_SOURCE_DIR}/tests/export/fault_shim.c)
    set_target_properties(corvell_fault_shim PROPERTIES PREFIX "")
    target_compile_options(corvell_fault_shim PRIVATE -Wall -Wextra -Werror -U_FORTIFY_SOURCE)
    target_link_libraries(corvell_fault_shim PRIVATE ${CMAKE_DL_LIBS})
  endif()
  target_compile_definitions(export_bench PRIVATE
    CORVELL_FAULT_SHIM="$<TARGET_FILE:corvell_fault_shim>")
  add_dependencies(export_bench corvell-export corvell_fault_shim)
  corvell_warnings(export_bench)
endif()
