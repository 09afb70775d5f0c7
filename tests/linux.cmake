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
endif()
