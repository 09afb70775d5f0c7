# Qt-free code shared by the hosts and the application library.
tarlix_add_test_dir(host_common LIBS tarlix_host_common GTest::gtest_main)
