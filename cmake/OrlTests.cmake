# orl_test_dir(<name> <dir> LIBS <libs>...) builds every *_test.cpp below <dir> into one
# GoogleTest executable <name> and registers its tests with CTest.
if(ORL_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(orl_test_dir name dir)
  if(NOT ORL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                       PROPERTIES ENVIRONMENT "ORL_SAMPLES=${CMAKE_SOURCE_DIR}/../shared/real-samples")
endfunction()
