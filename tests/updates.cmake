# Self-update (tests/client/screens/updates): the bar's flow in process
# against the local service, and the whole update end to end through a client
# process (tarlix-upd-e2e), the updater helper and a fake installer. The test
# signing key lives in tests/client/screens/updates/fixtures only.
if(TARLIX_BUILD_APP AND TARGET tarlix-local-service AND TARGET tarlix_linux_host)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_executable(tarlix-upd-e2e client/screens/updates/e2e_client/update_e2e_client.cpp)
  target_link_libraries(tarlix-upd-e2e PRIVATE app tarlix_linux_host Qt6::Test)
  tarlix_add_test_dir(client/screens/updates LIBS app tarlix_test_main_qt PkgConfig::HTTPLIB)
  file(GLOB update_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/client/screens/updates/*_test.cpp")
  foreach(src ${update_tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target client_screens_updates_${stem})
    target_compile_definitions(${target} PRIVATE
      TARLIX_LOCAL_SERVICE_PATH="$<TARGET_FILE:tarlix-local-service>"
      TARLIX_UPDATE_E2E_CLIENT="$<TARGET_FILE:tarlix-upd-e2e>"
      TARLIX_UPDATE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/client/screens/updates/fixtures")
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/client/screens/signin")
    add_dependencies(${target} tarlix-local-service tarlix-upd-e2e)
  endforeach()
endif()
