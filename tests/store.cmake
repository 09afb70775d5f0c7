# Local store: a helper program that writes the preferences file until it is
# killed, for the crash-safety test of client_services_local_store_test.
if(TARLIX_BUILD_APP)
  add_executable(local_store_writer store/local_store_writer.cpp)
  target_link_libraries(local_store_writer PRIVATE app)
  if(TARGET client_services_local_store_test)
    add_dependencies(client_services_local_store_test local_store_writer)
    target_compile_definitions(client_services_local_store_test PRIVATE
      TARLIX_STORE_WRITER="$<TARGET_FILE:local_store_writer>")
  endif()
endif()
