find_package(GTest REQUIRED)

# Runs a test executable in a private sandbox so that files, IPC keys, shell
# commands and network stay away from this machine.
set(VINTO_SANDBOX_LAUNCHER ${PROJECT_SOURCE_DIR}/sim/sandbox/vinto-sandbox
    --tools ${PROJECT_BINARY_DIR}/sim/sandbox --power log --)

add_custom_target(fuzz_all)
# Everything the tests labelled "threads" run (the ThreadSanitizer run builds
# only this).
add_custom_target(threads_all)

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
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
      VINTO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
      VINTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VINTO_BINARY_DIR="${PROJECT_BINARY_DIR}")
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

# vinto_add_fuzzer(<name> SOURCES ... [LIBS ...]): a libFuzzer target (clang, VINTO_FUZZ=ON).
function(vinto_add_fuzzer name)
  if(NOT VINTO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_all ${name})
endfunction()

# vinto_add_benchmark(<name> SOURCES ... [LIBS ...] [LAUNCHER ...]): a Google Benchmark
# program that reports figures; registered with the label "bench", which the test run
# leaves out. LAUNCHER as for vinto_add_gtest.
function(vinto_add_benchmark name)
  if(NOT VINTO_BENCH OR VINTO_FUZZ)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LAUNCHER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE VINTO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS bench)
  if(T_LAUNCHER)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
