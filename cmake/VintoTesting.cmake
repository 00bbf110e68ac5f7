find_package(GTest REQUIRED)

# Runs a test executable in a private sandbox so that files, IPC keys, shell
# commands and network stay away from this machine.
set(VINTO_SANDBOX_LAUNCHER ${PROJECT_SOURCE_DIR}/sim/sandbox/vinto-sandbox
    --tools ${PROJECT_BINARY_DIR}/sim/sandbox --power log --)

# Definitions every test executable and test helper is compiled with.
set(VINTO_TEST_DEFINITIONS
    VINTO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    VINTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VINTO_BINARY_DIR="${PROJECT_BINARY_DIR}")

add_custom_target(fuzz_all)
# Everything the tests labelled "threads" run (the ThreadSanitizer run builds
# only this).
add_custom_target(threads_all)

# Test helpers used by several test executables are compiled once per build into
# a library of their own (vinto_add_test_helper, tests/support/CMakeLists.txt).
# A test that lists such a helper's source among its SOURCES links that library
# in its place, so the helper is never compiled again for each test.
# vinto_add_test_helper(<name> SOURCES ... [LIBS ...] [INCLUDES ...])
function(vinto_add_test_helper name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  # Object library: the helper's objects go into each test as its own sources
  # would (also those that stand in for a library's functions).
  add_library(${name} OBJECT ${T_SOURCES})
  target_include_directories(${name} PUBLIC ${T_INCLUDES})
  target_link_libraries(${name} PUBLIC ${T_LIBS})
  target_compile_definitions(${name} PRIVATE ${VINTO_TEST_DEFINITIONS})
  vinto_register_test_helper(${name} SOURCES ${T_SOURCES})
endfunction()

# vinto_register_test_helper(<library> SOURCES ...): tests that list one of these
# sources link <library> (built elsewhere) in its place.
function(vinto_register_test_helper name)
  cmake_parse_arguments(T "" "" "SOURCES" ${ARGN})
  foreach(src ${T_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL PROPERTY VINTO_TEST_HELPER_OF_${abs} ${name})
  endforeach()
endfunction()

# Splits <sources> into the test's own sources and the helper libraries that
# stand for the others.
function(_vinto_split_helpers sources_var libs_var)
  set(own)
  set(helpers)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    get_property(helper GLOBAL PROPERTY VINTO_TEST_HELPER_OF_${abs})
    if(helper)
      list(APPEND helpers ${helper})
    else()
      list(APPEND own ${src})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES helpers)
  set(${sources_var} ${own} PARENT_SCOPE)
  set(${libs_var} ${helpers} PARENT_SCOPE)
endfunction()

# The GoogleTest header is precompiled once per build (by vinto_gtest_pch in
# tests/support) and every test executable compiled with the same flags reuses
# it.
function(vinto_use_test_pch name)
  if(TARGET vinto_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM vinto_gtest_pch)
  endif()
endfunction()

# vinto_add_gtest(<name> SOURCES ... [LIBS ...] [LAUNCHER ...] [LABELS ...] [TIMEOUT s])
# Builds one GoogleTest executable and registers it with CTest. LAUNCHER runs the
# executable through a wrapper (the sandbox) for tests that touch files, IPC or the shell.
# Label "threads" puts a test in the ThreadSanitizer run (every test of a module
# that runs threads has it); "nosan" keeps it out of the AddressSanitizer run.
function(vinto_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LAUNCHER;LABELS" ${ARGN})
  if(VINTO_FUZZ)
    # The fuzz build compiles only the fuzz targets; the test target still exists
    # so per-directory settings on it keep working.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  _vinto_split_helpers(own helpers ${T_SOURCES})
  add_executable(${name} ${own})
  target_link_libraries(${name} PRIVATE ${helpers} ${T_LIBS} GTest::gtest GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE ${VINTO_TEST_DEFINITIONS})
  vinto_use_test_pch(${name})
  add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LAUNCHER)
    # The sandbox exits with 77 where this machine offers no namespaces.
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    if("threads" IN_LIST T_LABELS)
      add_dependencies(threads_all ${name})
    endif()
  endif()
endfunction()

# vinto_add_fuzzer(<name> SOURCES ... [LIBS ...]): a libFuzzer target (clang,
# VINTO_FUZZ=ON, or VINTO_SANITIZE=address,undefined,fuzzer next to the tests).
function(vinto_add_fuzzer name)
  if(NOT VINTO_FUZZ AND NOT VINTO_FUZZ_WITH_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  _vinto_split_helpers(own helpers ${T_SOURCES})
  add_executable(${name} ${own})
  target_link_libraries(${name} PRIVATE ${helpers} ${T_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_all ${name})
endfunction()

# vinto_add_benchmark(<name> SOURCES ... [LIBS ...] [LAUNCHER ...] [INSN_COUNTS]): a Google
# Benchmark program that reports figures; registered with the label "bench", which the
# test run leaves out. LAUNCHER as for vinto_add_gtest. INSN_COUNTS: the program counts
# its sides' instructions too (tests/support/insn_counts.h), registered as the test
# <name> with its "_bench" ending made "_insn", run under callgrind (label "bench").
function(vinto_add_benchmark name)
  if(NOT VINTO_BENCH OR VINTO_FUZZ)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(T "INSN_COUNTS" "" "SOURCES;LIBS;LAUNCHER" ${ARGN})
  _vinto_split_helpers(own helpers ${T_SOURCES})
  add_executable(${name} ${own})
  target_link_libraries(${name} PRIVATE ${helpers} ${T_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE VINTO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS bench)
  if(T_LAUNCHER)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(T_INSN_COUNTS)
    string(REGEX REPLACE "_bench$" "_insn" counts ${name})
    add_test(NAME ${counts}
             COMMAND ${T_LAUNCHER} bash ${PROJECT_SOURCE_DIR}/tests/support/insn_counts.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${counts} PROPERTIES LABELS bench SKIP_RETURN_CODE 77)
  endif()
endfunction()
