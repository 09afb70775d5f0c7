# The settings screen and the split tunnelling editors
# (tests/client/screens/settings).
if(TARLIX_BUILD_APP)
  tarlix_add_test_dir(client/screens/settings LIBS app tarlix_test_main_qt)
  # The settings logic runs against the local service (in process) and the
  # engine stand-in (a real child process); on Linux the kill switch is the
  # host's own nftables table in a network namespace of the test.
  if(TARGET client_screens_settings_settings_controller_test AND TARGET tarlix_local_service
     AND TARGET tarlix-engine-standin)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    target_link_libraries(client_screens_settings_settings_controller_test PRIVATE tarlix_local_service
                          PkgConfig::HTTPLIB)
    target_compile_definitions(client_screens_settings_settings_controller_test PRIVATE
      TARLIX_ENGINE_STANDIN_PATH="$<TARGET_FILE:tarlix-engine-standin>")
    add_dependencies(client_screens_settings_settings_controller_test tarlix-engine-standin)
    if(TARGET tarlix_linux_host)
      target_link_libraries(client_screens_settings_settings_controller_test PRIVATE tarlix_linux_host)
      target_include_directories(client_screens_settings_settings_controller_test PRIVATE
        "${CMAKE_CURRENT_SOURCE_DIR}/linux/runner")
      target_compile_definitions(client_screens_settings_settings_controller_test PRIVATE TARLIX_LINUX_HOST=1)
    endif()
  endif()
endif()
