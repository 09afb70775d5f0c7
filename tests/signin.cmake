# Sign-in screens: the controllers against the local service child process and
# the Google sign-in in a headless browser.
if(TARLIX_BUILD_APP AND TARGET tarlix-local-service)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  tarlix_add_test_dir(client/screens/signin LIBS app tarlix_test_main_qt PkgConfig::HTTPLIB
    ENV "TARLIX_CHROMIUM=chromium")
  file(GLOB signin_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/client/screens/signin/*_test.cpp")
  foreach(src ${signin_tests})
    get_filename_component(stem ${src} NAME_WE)
    target_compile_definitions(client_screens_signin_${stem} PRIVATE
      TARLIX_LOCAL_SERVICE_PATH="$<TARGET_FILE:tarlix-local-service>")
    target_include_directories(client_screens_signin_${stem} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/client/screens/signin")
    add_dependencies(client_screens_signin_${stem} tarlix-local-service)
  endforeach()
endif()
