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
# The test programs run it through qy_test_python (tools/tests/python_client.c),
# which hands the command to the suite's fork server when one is running
# (QY_PYTHON_SERVER) and is this interpreter otherwise. A plain program even
# in the sanitized build: it only passes the command on.
add_executable(qy_test_python ${PROJECT_SOURCE_DIR}/tools/tests/python_client.c)
target_compile_definitions(qy_test_python PRIVATE QY_REAL_PYTHON="${QY_TEST_PYTHON}")
target_compile_options(qy_test_python PRIVATE -fno-sanitize=all)
target_link_options(qy_test_python PRIVATE -fno-sanitize=all)

# Optimisation of test code (not of the libraries under test, which keep the
# build's level): -O0, which compiles test code in about half the time of
# -O1 (mostly code generation of the large test bodies) and runs the suite
# no slower, the test programs spending their time in the libraries.
set(QY_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation flag of the test programs' own code")
# Further flags of the test programs' own code, a list (a sanitized build
# that compiles its own test code can leave UBSan and AddressSanitizer's stack
# redzones out of it with "-fno-sanitize=undefined;--param=asan-stack=0",
# which halves its compile time).
set(QY_TEST_COMPILE_FLAGS "" CACHE STRING "Further compile flags of the test programs' own code (a list)")
# Compiler of the test programs' own code (empty: the project's). The test
# command sets clang++, which compiles this unoptimised, template-heavy code
# in about half of GCC's time; the libraries under test, and so every
# result the tests check, stay GCC's (cmake/test_compiler.sh).
set(QY_TEST_CXX_COMPILER "" CACHE FILEPATH "Compiler of the test programs' own code (empty: the project's)")
# Further flags of protoc's generated schema code (the sanitized build
# compiles it plain: protobuf's own code, a minute under the sanitizers).
set(QY_GENERATED_COMPILE_FLAGS "" CACHE STRING "Further compile flags of protoc's generated sources")

# One test executable per component, registered test by test with CTest, or
# shard by shard (QY_TEST_SHARDS > 0: the sanitized build, where starting a
# test program costs about a second).
set(QY_TEST_SHARDS 0 CACHE STRING "Shards per test program registered with CTest (0: one test per test)")
# GoogleTest patterns (':'-separated) of tests the shards leave out.
set(QY_TEST_EXCLUDE "" CACHE STRING "Tests the shard runs leave out (GoogleTest patterns, ':'-separated)")
# The sanitized build of the test command does not compile the test code a
# second time: it links its test programs from the as-shipped build's test
# objects (QY_TEST_OBJECTS_FROM: that build's folder, built first) against
# its own instrumented libraries, the code the sanitizers are there for. The
# test code is compiled at -O0 in either build; only the libraries differ.
# The paths in the build folder that the test code names (programs, plug-ins,
# libraries, cache folders) are then compiled through one symbolic link,
# QY_TEST_BUILD_LINK, which the test command points at the build whose suite
# runs (see qy_route_test_paths).
set(QY_TEST_OBJECTS_FROM "" CACHE PATH "Build folder whose test objects the test programs are linked from")
set(QY_TEST_BUILD_LINK "" CACHE PATH "Symbolic link to the build under test through which test code names build paths")
function(qy_add_test_executable name)
  # OWN_MAIN: the sources bring their main (for example to set up logging).
  # SHARDS n: the program runs as n shards even where QY_TEST_SHARDS is 0
  # (a program whose every start is slow, such as one that loads libtorch).
  # COST s: the CPU seconds the whole program takes as shipped, for a
  # program whose shards are among the suite's longest entries. CTest starts
  # the entries of higher cost first; without it, a fresh build's CTest
  # (which has no timings of an earlier run) starts them in the order they
  # are declared, and a long shard started near the end leaves the other
  # CPUs idle while it finishes.
  cmake_parse_arguments(ARG "OWN_MAIN" "SHARDS;COST" "SOURCES;LIBS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QY_TEST_PROGRAMS ${name})
  # The leak-check hook is compiled by each build (it matters only in the
  # sanitized one) and is never among the objects another build links.
  set(lsan_hook ${PROJECT_SOURCE_DIR}/tools/tests/lsan_forked_children.cpp)
  if(QY_TEST_OBJECTS_FROM)
    set(object_list ${QY_TEST_OBJECTS_FROM}/test-objects/${name}.txt)
    if(NOT EXISTS ${object_list})
      message(FATAL_ERROR "QY_TEST_OBJECTS_FROM: ${object_list} is missing; configure and build "
                          "${QY_TEST_OBJECTS_FROM} first")
    endif()
    file(STRINGS ${object_list} objects)
    set_source_files_properties(${objects} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
    add_executable(${name} ${objects} ${lsan_hook})
    set_target_properties(${name} PROPERTIES QY_REUSED_TEST_OBJECTS ON)
  else()
    add_executable(${name} ${ARG_SOURCES} ${lsan_hook})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-objects/${name}.txt
         CONTENT "$<JOIN:$<FILTER:$<TARGET_OBJECTS:${name}>,EXCLUDE,(\\.gch|/lsan_forked_children\\.cpp\\.o)$>,\n>\n")
  endif()
  set_source_files_properties(${lsan_hook} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # Test code is built for its build time: GoogleTest and the standard
  # headers are parsed once per program, and the test code is not optimised
  # (the libraries under test keep the build's level; QY_TEST_OPTIMIZE above).
  if(NOT QY_TEST_OBJECTS_FROM)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>
                              <map> <memory> <sstream> <fstream> <functional> <random>)
  endif()
  target_compile_options(${name} PRIVATE ${QY_TEST_OPTIMIZE} ${QY_TEST_COMPILE_FLAGS})
  # GCC takes an unbraced "if (c) EXPECT_...;" for an ambiguous else: the
  # macro's own if/else is fenced by a switch, which GCC does not see.
  # clang, which compiles the test code in the test command, keeps the check.
  if(NOT QY_TEST_CXX_COMPILER)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-else>)
  endif()
  if(QY_TEST_CXX_COMPILER AND NOT QY_TEST_OBJECTS_FROM)
    set(launcher ${PROJECT_SOURCE_DIR}/cmake/test_compiler.sh ${QY_TEST_CXX_COMPILER})
    if(CMAKE_CXX_COMPILER_LAUNCHER)
      list(APPEND launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
  endif()
  add_dependencies(${name} qy_test_python)
  target_compile_definitions(${name} PRIVATE
    QY_TEST_PYTHON="$<TARGET_FILE:qy_test_python>"
    QY_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    QY_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Discovery and every test run go through a wrapper that hands CTest the
  # test listing only (see gtest_list_filter.sh).
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/gtest_list_filter.sh)
  set(shards ${QY_TEST_SHARDS})
  if(NOT shards GREATER 0 AND ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  # Every test runs with the framework's kernels on one thread, as the test
  # command runs them, also when CTest is started by hand: a child forked
  # after a parallel region (the death tests, the front ends' children)
  # waits forever on the parent's OpenMP threads, which it does not have.
  set(one_thread "OMP_NUM_THREADS=1")
  if(shards GREATER 0)
    # One CTest test per shard of the program (cmake/gtest_shard.sh): every
    # test runs, one process per shard instead of one per test.
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      set(filter)
      if(QY_TEST_EXCLUDE)
        set(filter --gtest_filter=-${QY_TEST_EXCLUDE})
      endif()
      add_test(NAME ${name}.shard${shard}
               COMMAND ${PROJECT_SOURCE_DIR}/cmake/gtest_shard.sh ${shards} ${shard}
                       $<TARGET_FILE:${name}> ${filter})
      set_tests_properties(${name}.shard${shard} PROPERTIES TIMEOUT 3000 ENVIRONMENT "${one_thread}")
      if(ARG_COST)
        math(EXPR shard_cost "${ARG_COST} / ${shards}")
        set_tests_properties(${name}.shard${shard} PROPERTIES COST ${shard_cost})
      endif()
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 ENVIRONMENT "${one_thread}")
  endif()
endfunction()

# Stand-in platform libraries (platform/) are built into a folder of their
# own so that nothing finds them beside the real libraries by accident.
set(QY_PLATFORM_LIB_DIR ${CMAKE_BINARY_DIR}/platform-lib)

# Unity build of a target's sources (QY_UNITY_BUILD, on in the test command's
# builds): groups of sources compiled as one unit, which parses the shared
# headers and instantiates the shared templates once per group. Sources that
# define macros, or whose file-local names another source or a header of
# the project defines too, are compiled on their own; sources that include
# headers defining one macro differently never share a group
# (cmake/unity_conflicts.py).
option(QY_UNITY_BUILD "Compile the large targets in unity batches" OFF)
function(qy_unity_build target batch_size)
  if(NOT QY_UNITY_BUILD)
    return()
  endif()
  get_target_property(reused ${target} QY_REUSED_TEST_OBJECTS)
  if(reused)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  # Sources listed relative to the target's folder are planned by full path.
  list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
  # The project's headers the sources can reach: the target's own folder, the
  # core's and the backend's exported ones and the project folders on the
  # target's include path (test fixtures of other components, for example).
  get_target_property(include_dirs ${target} INCLUDE_DIRECTORIES)
  set(header_dirs ${source_dir} ${PROJECT_SOURCE_DIR}/qycompiler/include
      ${PROJECT_SOURCE_DIR}/qycompiler/internal ${PROJECT_SOURCE_DIR}/VUV7106/common)
  foreach(dir IN LISTS include_dirs)
    string(FIND "${dir}" "${PROJECT_SOURCE_DIR}/" at)
    if(at EQUAL 0 AND NOT dir MATCHES "[$<>]")
      list(APPEND header_dirs ${dir})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES header_dirs)
  execute_process(
    COMMAND ${QY_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/unity_conflicts.py ${batch_size}
            ${source_dir} ${sources} -- ${header_dirs}
    OUTPUT_VARIABLE plan ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake/unity_conflicts.py failed for ${target}")
  endif()
  string(REPLACE "\n" ";" plan "${plan}")
  foreach(line IN LISTS plan)
    if(line MATCHES "^u([0-9]+) (.+)$")
      set_source_files_properties(${source_dir}/${CMAKE_MATCH_2} TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP ${target}_${CMAKE_MATCH_1})
    elseif(line MATCHES "^- (.+)$")
      set_source_files_properties(${source_dir}/${CMAKE_MATCH_1} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A class of a named namespace with a member or base from an anonymous
  # namespace is flagged once its source is included by a unity unit; each
  # source is still its own file, so the warning says nothing there.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# With QY_TEST_BUILD_LINK set, the build paths the test programs are
# compiled with (a definition whose value is the build folder, a path in it
# or a target's file) name the link instead of the build folder, so that
# one test object serves every build (QY_TEST_OBJECTS_FROM above). The
# PyTorch front end's programs keep their own path: the sanitized build
# leaves the front end out, and its tests there run the as-shipped program.
# Called once every test program has its definitions.
function(qy_route_test_paths)
  if(NOT QY_TEST_BUILD_LINK)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY QY_TEST_PROGRAMS)
  string(LENGTH "${CMAKE_BINARY_DIR}" root_length)
  foreach(program IN LISTS programs)
    get_target_property(definitions ${program} COMPILE_DEFINITIONS)
    set(routed)
    foreach(definition IN LISTS definitions)
      if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
        set(macro ${CMAKE_MATCH_1})
        set(value ${CMAKE_MATCH_2})
        string(FIND "${value}/" "${CMAKE_BINARY_DIR}/" at)
        if(value MATCHES "^\\$<TARGET_FILE:([^>]+)>$" AND NOT CMAKE_MATCH_1 MATCHES "^qynetp")
          set(definition
              "${macro}=\"${QY_TEST_BUILD_LINK}/$<PATH:RELATIVE_PATH,${value},${CMAKE_BINARY_DIR}>\"")
        elseif(at EQUAL 0)
          string(SUBSTRING "${value}" ${root_length} -1 rest)
          set(definition "${macro}=\"${QY_TEST_BUILD_LINK}${rest}\"")
        endif()
      endif()
      list(APPEND routed "${definition}")
    endforeach()
    set_target_properties(${program} PROPERTIES COMPILE_DEFINITIONS "${routed}")
  endforeach()
endfunction()

# The python of a framework's venv that scripts/install-deps.sh makes
# (under $QY_VENV_DIR, by default ~/.cache/qytpu), as the cache entry `var`.
function(qy_venv_python var road what)
  if(DEFINED ENV{QY_VENV_DIR})
    set(venv $ENV{QY_VENV_DIR}/${road})
  else()
    set(venv $ENV{HOME}/.cache/qytpu/${road})
  endif()
  set(${var} ${venv}/bin/python CACHE FILEPATH
      "Python of the ${what} venv (scripts/install-deps.sh)")
endfunction()
