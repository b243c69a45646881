# Warnings for the project's own targets: call velmora_target_defaults(<target>).
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough
  # Exact arithmetic: no contraction of a*b+c into fused multiply-add.
  -ffp-contract=off)
if(VELMORA_WERROR)
  target_compile_options(velmora_warnings INTERFACE -Werror)
  # GCC 12's flow warnings misfire inside libstdc++ at -O2 (container copies and
  # frees it cannot follow); they stay visible but do not fail the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(velmora_warnings INTERFACE
      -Wno-error=stringop-overflow -Wno-error=free-nonheap-object -Wno-error=array-bounds
      -Wno-error=maybe-uninitialized -Wno-error=restrict)
  endif()
endif()

# Sanitizers for the project's own targets (velmora_target_defaults links them);
# imported libraries and CMake's own checks keep plain flags. With VELMORA_FUZZ the
# same tree can also hold the sanitizer suite (VELMORA_SANITIZE), so that each
# library is compiled once for both.
add_library(velmora_sanitizers INTERFACE)
if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  # Every library is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  target_compile_options(velmora_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(VELMORA_SANITIZE OR VELMORA_FUZZ)
  target_compile_options(velmora_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(velmora_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

function(velmora_target_defaults target)
  target_link_libraries(${target} PRIVATE velmora_warnings velmora_sanitizers)
endfunction()

# Options for the test executables' own code alone, after the build type's (tools/test.sh
# gives them -O0: that code is much of the compile time, while the libraries under test,
# which the fuzz targets share, keep the build type's optimisation).
set(VELMORA_TEST_OPTIONS "" CACHE STRING "Extra compile options of the test executables")

# velmora_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable registered with ctest.
function(velmora_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  velmora_target_defaults(${name})
  target_compile_options(${name} PRIVATE ${VELMORA_TEST_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELMORA_FIXTURE_DIR="${PROJECT_BINARY_DIR}/fixtures")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# velmora_library(<target> [LIBS ...]): a library of every .cpp file in the
# calling folder (not below it); an interface library while the folder has none.
function(velmora_library target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    velmora_target_defaults(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# Adds every folder below `root` that holds a CMakeLists.txt (leaf folders only:
# a folder with its own CMakeLists.txt must not add its children).
function(velmora_add_leaf_folders root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file ${lists})
    get_filename_component(dir ${list_file} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# velmora_add_bench(<name> SOURCES ... LIBS ...): a benchmark executable
# velmora_bench_<name> that prints figures; tools/test.sh runs it with --quick.
function(velmora_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(velmora_bench_${name} ${ARG_SOURCES})
  target_link_libraries(velmora_bench_${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  velmora_target_defaults(velmora_bench_${name})
  set_target_properties(velmora_bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  target_compile_definitions(velmora_bench_${name} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_FIXTURE_DIR="${PROJECT_BINARY_DIR}/fixtures")
endfunction()
