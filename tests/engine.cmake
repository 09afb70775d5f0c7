# Engine process, platform services and connection manager: the stand-in
# engine program the tests start as a real child process.
if(TARLIX_BUILD_APP AND NOT WIN32)
  find_package(nlohmann_json 3.11 REQUIRED)
  add_executable(tarlix_test_engine engine/test_engine_program.cpp)
  target_link_libraries(tarlix_test_engine PRIVATE nlohmann_json::nlohmann_json)
  foreach(test_target client_services_windows_vpn_engine_test client_services_libbox_windows_adapter_test)
    if(TARGET ${test_target})
      add_dependencies(${test_target} tarlix_test_engine)
      target_compile_definitions(${test_target} PRIVATE
        TARLIX_TEST_ENGINE_PROGRAM="$<TARGET_FILE:tarlix_test_engine>")
    endif()
  endforeach()
endif()
