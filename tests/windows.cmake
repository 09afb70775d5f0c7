# The Windows host in the mingw-w64 cross build: one console program, run
# under wine by the test.d step, with the host logic tests
# (tests/host_common, natively run through CTest) and the checks of the
# Windows implementations (tests/windows/runner/win32).
if(TARGET tarlix_host_common)
  if(WIN32 AND NOT MSVC)
    file(GLOB TARLIX_HOST_TEST_SOURCES CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/host_common/*_test.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/windows/runner/win32/*_test.cpp")
    list(FILTER TARLIX_HOST_TEST_SOURCES EXCLUDE REGEX "standard_codec_test\\.cpp$")
    add_executable(tarlix_host_tests ${TARLIX_HOST_TEST_SOURCES})
    target_link_libraries(tarlix_host_tests PRIVATE tarlix_host_common tarlix_host_win32 version GTest::gtest_main)
    target_include_directories(tarlix_host_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/host_common")
    target_compile_definitions(tarlix_host_tests PRIVATE TARLIX_EXPECTED_PACKAGE_NAME=L"${TARLIX_PACKAGE_NAME}")
    add_executable(tarlix_host_test_child windows/runner/win32/child_process.cpp)
    add_dependencies(tarlix_host_tests tarlix_host_test_child TarlixVPN)
    add_test(NAME windows_runner/host_tests COMMAND tarlix_host_tests --gtest_brief=1)
  endif()
endif()

# The self-update's Authenticode check (client/services/authenticode_check_win.cpp,
# no Qt): run under wine by scripts/test.d/20-windows-host.sh against PE files
# signed there with osslsigncode (tests/windows/update/make_signed_pe.sh).
if(WIN32 AND NOT MSVC)
  add_executable(tarlix_update_verify_tests windows/update/authenticode_test.cpp
                 "${PROJECT_SOURCE_DIR}/client/services/authenticode_check_win.cpp")
  target_include_directories(tarlix_update_verify_tests PRIVATE "${PROJECT_SOURCE_DIR}/client")
  target_link_libraries(tarlix_update_verify_tests PRIVATE wintrust crypt32 GTest::gtest_main)
  target_compile_definitions(tarlix_update_verify_tests PRIVATE UNICODE _UNICODE)
endif()
