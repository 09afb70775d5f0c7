# The diagnostics command line, run as a child process on fixtures.
if(TARLIX_BUILD_APP AND TARGET tarlixctl)
  tarlix_add_test_dir(tarlixctl LIBS app tarlix_test_main_qt)
  file(GLOB TARLIXCTL_TESTS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tarlixctl/*_test.cpp")
  foreach(src ${TARLIXCTL_TESTS})
    get_filename_component(stem ${src} NAME_WE)
    add_dependencies(tarlixctl_${stem} tarlixctl)
    target_compile_definitions(tarlixctl_${stem} PRIVATE
      TARLIXCTL_PATH="$<TARGET_FILE:tarlixctl>"
      TARLIXCTL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tarlixctl/fixtures")
  endforeach()
endif()
