# Qt-free code shared by the hosts and the application library: the channel
# codec and the platform-neutral host logic (kill switch, tray, host
# controller, native methods, text). The mingw-w64 cross build also runs the
# host logic tests inside the host test program of windows.cmake.
tarlix_add_test_dir(host_common LIBS tarlix_host_common GTest::gtest_main)
