# Tariff screen: figures, the controller against the local service child
# process, the screens offscreen and the browser checkout in headless
# Chromium.
if(TARLIX_BUILD_APP AND TARGET tarlix-local-service)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  tarlix_add_test_dir(client/screens/billing LIBS app tarlix_test_main_qt PkgConfig::HTTPLIB
    ENV "TARLIX_CHROMIUM=chromium")
  file(GLOB billing_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/client/screens/billing/*_test.cpp")
  foreach(src ${billing_tests})
    get_filename_component(stem ${src} NAME_WE)
    target_compile_definitions(client_screens_billing_${stem} PRIVATE
      TARLIX_LOCAL_SERVICE_PATH="$<TARGET_FILE:tarlix-local-service>")
    target_include_directories(client_screens_billing_${stem} PRIVATE
      "${CMAKE_CURRENT_SOURCE_DIR}/client/screens/billing" "${CMAKE_CURRENT_SOURCE_DIR}/client/screens/signin")
    add_dependencies(client_screens_billing_${stem} tarlix-local-service)
  endforeach()
endif()
