# Account screens: the controllers against the local service (in process),
# the engine stand-in for the tunnel that a sign-out stops, and the Google
# linking in a headless browser.
if(TARLIX_BUILD_APP AND TARGET tarlix_local_service AND TARGET tarlix-engine-standin)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  tarlix_add_test_dir(client/screens/account LIBS app tarlix_test_main_qt tarlix_local_service PkgConfig::HTTPLIB
    ENV "TARLIX_CHROMIUM=chromium")
  file(GLOB account_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/client/screens/account/*_test.cpp")
  foreach(src ${account_tests})
    get_filename_component(stem ${src} NAME_WE)
    target_compile_definitions(client_screens_account_${stem} PRIVATE
      TARLIX_ENGINE_STANDIN_PATH="$<TARGET_FILE:tarlix-engine-standin>")
    target_include_directories(client_screens_account_${stem} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/client/screens/account")
    add_dependencies(client_screens_account_${stem} tarlix-engine-standin)
  endforeach()
endif()
