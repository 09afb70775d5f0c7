# The embedding interface, exercised by a test host that loads a small
# application library (linked with `app`) through the C interface only.
if(TARLIX_BUILD_APP)
  add_library(tarlix_embedding_test_app SHARED embedding/support/test_app.cpp)
  target_link_libraries(tarlix_embedding_test_app PRIVATE app)
  tarlix_add_test_dir(embedding LIBS tarlix_host_common GTest::gtest_main ${CMAKE_DL_LIBS})
  foreach(test embedding_ui_runtime_test embedding_ui_runtime_teardown_test)
    add_dependencies(${test} tarlix_embedding_test_app)
    target_compile_definitions(${test} PRIVATE
      TARLIX_TEST_APP_LIBRARY="$<TARGET_FILE:tarlix_embedding_test_app>")
  endforeach()
endif()
