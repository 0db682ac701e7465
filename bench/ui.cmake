# The desktop program's benchmark helper (GUI builds only): a screen grabber for Xvfb, used by
# ui_vs_cli.sh and for screenshots.
if(CORVELL_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  add_executable(corvell-ui-grab ${CMAKE_CURRENT_LIST_DIR}/ui_grab.cpp)
  target_link_libraries(corvell-ui-grab PRIVATE Qt6::Gui)
  corvell_warnings(corvell-ui-grab)
endif()
