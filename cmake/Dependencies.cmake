# Third-party dependencies, all from Debian's archive (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

find_path(GLOG_INCLUDE_DIR glog/logging.h REQUIRED)
find_library(GLOG_LIBRARY glog REQUIRED)
find_library(GFLAGS_LIBRARY gflags REQUIRED)
add_library(qy_glog INTERFACE)
target_include_directories(qy_glog INTERFACE ${GLOG_INCLUDE_DIR})
target_link_libraries(qy_glog INTERFACE ${GLOG_LIBRARY} ${GFLAGS_LIBRARY})

# The FP16 header library (libfp16-dev): header only.
find_path(FP16_INCLUDE_DIR fp16.h REQUIRED)
add_library(qy_fp16 INTERFACE)
target_include_directories(qy_fp16 INTERFACE ${FP16_INCLUDE_DIR})

# Debian's python3 carries numpy (and later torch) for the test oracles; the
# interpreter first on PATH may be another one.
set(QY_TEST_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy used by the tests")

# Optimisation of test code (not of the libraries under test): -O1 as
# shipped; the sanitized build takes -O0, which instruments test code in
# about two thirds of the time.
set(QY_TEST_OPTIMIZE "-O1" CACHE STRING "Optimisation flag of the test programs' own code")

# One test executable per component, registered test by test with CTest.
function(qy_add_test_executable name)
  # OWN_MAIN: the sources bring their main (for example to set up logging).
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # Test code is built for its build time: GoogleTest and the standard
  # headers are parsed once per program, and -O1 generates code several
  # times faster than -O2 (the libraries under test keep the build's level;
  # QY_TEST_OPTIMIZE above).
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>
                            <map> <memory> <sstream> <fstream> <functional> <random>)
  target_compile_options(${name} PRIVATE ${QY_TEST_OPTIMIZE})
  target_compile_definitions(${name} PRIVATE
    QY_TEST_PYTHON="${QY_TEST_PYTHON}"
    QY_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    QY_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Discovery and every test run go through a wrapper that hands CTest the
  # test listing only (see gtest_list_filter.sh).
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/gtest_list_filter.sh)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()

# Stand-in platform libraries (platform/) are built into a folder of their
# own so that nothing finds them beside the real libraries by accident.
set(QY_PLATFORM_LIB_DIR ${CMAKE_BINARY_DIR}/platform-lib)
