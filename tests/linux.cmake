# The Linux host (tests/linux/runner): nftables kill switch, process helpers,
# the host program itself and the pieces the run command starts.
if(TARGET tarlix_linux_host)
  # A starting host ends this user's engines beside it, so the tests that
  # start the host and those that run that engine never overlap.
  tarlix_add_test_dir(linux/runner LIBS tarlix_linux_host GTest::gtest_main LOCK linux_host_engine)
  foreach(test linux_runner_host_process_test linux_runner_run_pieces_test)
    add_dependencies(${test} tarlix-vpn-bundle)
    target_compile_definitions(${test} PRIVATE TARLIX_HOST_PROGRAM="$<TARGET_FILE:tarlix-vpn>")
  endforeach()
  # The engine configuration comes from the client's builder.
  target_link_libraries(linux_runner_run_pieces_test PRIVATE app)
  if(TARGET tarlix-local-service)
    add_dependencies(linux_runner_run_pieces_test tarlix-local-service)
    target_compile_definitions(linux_runner_run_pieces_test PRIVATE
      TARLIX_LOCAL_SERVICE_PROGRAM="$<TARGET_FILE:tarlix-local-service>")
  endif()

  # The kill switch probe matrix (tests/linux/killswitch_matrix). Not a CTest
  # test: scripts/test.d/50-killswitch-matrix.sh runs it so that the matrix it
  # prints shows in the test command's output.
  add_executable(killswitch_host_child linux/killswitch_matrix/killswitch_host_child.cpp)
  target_link_libraries(killswitch_host_child PRIVATE tarlix_linux_host)
  add_executable(linux_killswitch_matrix_test linux/killswitch_matrix/killswitch_matrix_test.cpp)
  target_link_libraries(linux_killswitch_matrix_test PRIVATE tarlix_linux_host GTest::gtest_main)
  target_include_directories(linux_killswitch_matrix_test PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/linux/runner")
  add_dependencies(linux_killswitch_matrix_test killswitch_host_child tarlixctl)
  target_compile_definitions(linux_killswitch_matrix_test PRIVATE
    TARLIX_KILLSWITCH_HOST_CHILD="$<TARGET_FILE:killswitch_host_child>"
    TARLIX_CTL_PROGRAM="$<TARGET_FILE:tarlixctl>")
endif()
