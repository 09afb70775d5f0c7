# The root application and the start steps of the entry, against the local
# service running in the test process.
if(TARLIX_BUILD_APP AND TARGET tarlix_local_service)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  tarlix_add_test_dir(client/root LIBS app tarlix_test_main_qt tarlix_local_service PkgConfig::HTTPLIB)
endif()
