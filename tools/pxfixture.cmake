# make_fixture: writes generated tables of the export layout through pxlib (test-only; it links
# the test fixture library, which exists only when the tests are built).
if(CORVELL_BUILD_TESTS AND NOT WIN32)  # pxlib, the fixture writer, is Linux-only
  add_executable(make_fixture ${CMAKE_CURRENT_LIST_DIR}/make_fixture.cpp)
  target_link_libraries(make_fixture PRIVATE corvell_pxfixture)
  corvell_warnings(make_fixture)
endif()
