# The fuzzing configuration: every source is built with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage, and each deliverable
# becomes one fuzzer executable, fuzz_<Source> (named after its file in
# plugins/, as its seed folder tests/fuzz/corpus/<Source>/ is), that holds the
# deliverable's own plugMain and drives it like a host (plugmain_fuzzer.cpp).
# Tests, tools and benchmarks are left out of this configuration.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ORV_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
endif()
set(ORV_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(ORV_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(ORV_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(ORV_FUZZ_SAN_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)
add_compile_options(${ORV_FUZZ_SAN_FLAGS} -fsanitize=fuzzer-no-link)
add_link_options(${ORV_FUZZ_SAN_FLAGS})
# Light optimisation: the fuzzers build quickly and still run fast.
set(CMAKE_CXX_FLAGS_RELEASE "-O1 -DNDEBUG")
set(ORV_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzzers)

# orv_add_fuzzer(Name TEST_ONLY SOURCES ... LIBS ...): the deliverable's
# sources and libraries linked with the host driver into fuzz_<Source>,
# <Source> being the name of its first source file.
function(orv_add_fuzzer plugin test_only)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(test_only)
    return()
  endif()
  list(GET ARG_SOURCES 0 first_source)
  get_filename_component(name ${first_source} NAME_WE)
  if(NOT TARGET orv_fuzz_driver)
    add_library(orv_fuzz_driver OBJECT ${CMAKE_SOURCE_DIR}/tests/fuzz/plugmain_fuzzer.cpp)
    target_link_libraries(orv_fuzz_driver PRIVATE orv_framework)
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCES} $<TARGET_OBJECTS:orv_fuzz_driver>)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS} orv_framework)
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORV_FUZZ_DIR})
endfunction()
