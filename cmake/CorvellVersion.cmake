# The project's version (project() in the top-level CMakeLists.txt, the only place it is kept)
# and the commit of the checkout, for the programs' --version.
#
# corvell_version: a small library with ProjectVersion(), BuildCommit() and VersionText()
# (base/version.h). Its generated source is rewritten at every build, but only when its text
# changes: a build after a new commit links the new commit in; a build without one compiles
# nothing.
set(CORVELL_VERSION_INFO ${PROJECT_BINARY_DIR}/generated/version_info.cpp)
set(corvell_version_args
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DVERSION=${PROJECT_VERSION}
    -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/version_info.cpp.in
    -DOUTPUT=${CORVELL_VERSION_INFO}
    -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersionInfo.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} ${corvell_version_args} COMMAND_ERROR_IS_FATAL ANY)
add_custom_target(corvell_version_info
  COMMAND ${CMAKE_COMMAND} ${corvell_version_args}
  BYPRODUCTS ${CORVELL_VERSION_INFO}
  VERBATIM)

add_library(corvell_version STATIC ${PROJECT_SOURCE_DIR}/base/version.cpp ${CORVELL_VERSION_INFO})
add_dependencies(corvell_version corvell_version_info)
target_include_directories(corvell_version PUBLIC ${PROJECT_SOURCE_DIR})
corvell_warnings(corvell_version)
