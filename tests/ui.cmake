if(TARLIX_BUILD_APP)
  tarlix_add_test_dir(client/screens LIBS app tarlix_test_main_qt)
  tarlix_add_test_dir(client/screens/home LIBS app tarlix_test_main_qt)
  tarlix_add_test_dir(client/screens/onboarding LIBS app tarlix_test_main_qt)
endif()

# The connection controller runs against the local service (in process) and
# the engine stand-in (a real child process).
if(TARGET client_screens_home_connection_controller_test AND TARGET tarlix_local_service
   AND TARGET tarlix-engine-standin)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(client_screens_home_connection_controller_test PRIVATE tarlix_local_service
                        PkgConfig::HTTPLIB tarlix_host_common)
  # The host's kill switch over the in-memory filtering engine of the host tests.
  target_include_directories(client_screens_home_connection_controller_test PRIVATE
                             "${CMAKE_CURRENT_SOURCE_DIR}/host_common")
  target_compile_definitions(client_screens_home_connection_controller_test PRIVATE
    TARLIX_ENGINE_STANDIN_PATH="$<TARGET_FILE:tarlix-engine-standin>")
  add_dependencies(client_screens_home_connection_controller_test tarlix-engine-standin)
endif()

# The log screen's view-model reads the lines of the engine stand-in.
if(TARGET client_screens_settings_vpn_logs_controller_test AND TARGET tarlix-engine-standin)
  target_compile_definitions(client_screens_settings_vpn_logs_controller_test PRIVATE
    TARLIX_ENGINE_STANDIN_PATH="$<TARGET_FILE:tarlix-engine-standin>")
  add_dependencies(client_screens_settings_vpn_logs_controller_test tarlix-engine-standin)
endif()
