# GoogleTest for the mingw-w64 cross build, built from the sources Debian's
# libgtest-dev ships (there is no prebuilt Windows GoogleTest). Provides the
# same GTest:: targets as find_package(GTest).
set(TARLIX_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source tree for cross builds")
if(NOT EXISTS "${TARLIX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest sources not found in ${TARLIX_GOOGLETEST_SOURCE_DIR} (install libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${TARLIX_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(TARGET ${lib} AND NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
  if(TARGET ${lib})
    # Not our code: its warnings never fail the build.
    set_target_properties(${lib} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  endif()
endforeach()
