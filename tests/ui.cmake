if(TARLIX_BUILD_APP)
  tarlix_add_test_dir(client/screens/home LIBS app tarlix_test_main_qt)
endif()
