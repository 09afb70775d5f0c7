# Local service and engine stand-in suites (no Qt).
if(TARGET tarlix_local_service)
  tarlix_add_test_dir(local_service LIBS tarlix_local_service GTest::gtest_main)
  if(TARGET local_service_main_test)
    target_compile_definitions(local_service_main_test PRIVATE
      TARLIX_LOCAL_SERVICE_PATH="$<TARGET_FILE:tarlix-local-service>")
    add_dependencies(local_service_main_test tarlix-local-service)
  endif()
endif()

if(TARGET tarlix-engine-standin)
  tarlix_add_test_dir(engine_standin LIBS nlohmann_json::nlohmann_json GTest::gtest_main)
  file(GLOB standin_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/engine_standin/*_test.cpp")
  foreach(src ${standin_tests})
    get_filename_component(stem ${src} NAME_WE)
    target_compile_definitions(engine_standin_${stem} PRIVATE
      TARLIX_ENGINE_STANDIN_PATH="$<TARGET_FILE:tarlix-engine-standin>")
    add_dependencies(engine_standin_${stem} tarlix-engine-standin)
  endforeach()
endif()

# The service's offers through the client's command line tools into the engine
# stand-in.
if(TARGET tarlix_local_service AND TARGET tarlix-engine-standin AND TARGET tarlixctl)
  tarlix_add_test_dir(service_pipeline LIBS tarlix_local_service GTest::gtest_main)
  file(GLOB pipeline_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/service_pipeline/*_test.cpp")
  foreach(src ${pipeline_tests})
    get_filename_component(stem ${src} NAME_WE)
    target_compile_definitions(service_pipeline_${stem} PRIVATE
      TARLIX_ENGINE_STANDIN_PATH="$<TARGET_FILE:tarlix-engine-standin>"
      TARLIXCTL_PATH="$<TARGET_FILE:tarlixctl>")
    add_dependencies(service_pipeline_${stem} tarlix-engine-standin tarlixctl)
  endforeach()
endif()
