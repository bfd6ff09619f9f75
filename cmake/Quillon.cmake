# Helpers that keep every target's build rules in one place.

# quillon_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable; each test case becomes its own CTest test, so
# cases run in parallel in separate processes.
function(quillon_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillon_testing GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QUILLON_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# quillon_bench(NAME SOURCES a.cpp LIBS lib1)
# Benchmarks are built by the default build and run only by scripts/bench.
function(quillon_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(bench_${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks
    OUTPUT_NAME ${name})
endfunction()

# quillon_platform_library(NAME SOURCES ... PUBLIC_LIBS ... LIBS ...)
# The stand-ins are shared libraries so that their per-process state (last
# error, named-object tables, the open hives) exists once per process, even
# in a library that the spooler loads with dlopen. They export everything;
# only the system's own libraries are restricted to their entry points.
function(quillon_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_LIBS})
endfunction()

# Adds each listed folder that has a CMakeLists.txt, so a subsystem joins the
# build by having one.
macro(quillon_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
