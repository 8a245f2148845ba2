# quorvel_layer(<name> DIR <folder> [EXCLUDE <subfolders...>] [DEPS <targets...>] [PRECOMPILED])
# Builds the static library quorvel_<name> from every .cpp under <folder>, leaving out the subfolders that are
# libraries of their own; headers are included as "<folder>/<file>.hpp" from the repository root.
# PRECOMPILED: most of its sources include nlohmann-json or Asio's coroutines (see cmake/Precompiled.cmake).
function(quorvel_layer name)
  cmake_parse_arguments(L "PRECOMPILED" "DIR" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${L_DIR}/*.cpp")
  foreach(excluded IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${excluded}/")
  endforeach()
  if(sources)
    add_library(quorvel_${name} STATIC ${sources})
    target_include_directories(quorvel_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(quorvel_${name} PUBLIC ${L_DEPS})
    if(L_PRECOMPILED)
      quorvel_precompiled(quorvel_${name} library)
    endif()
  else()
    add_library(quorvel_${name} INTERFACE)
    target_include_directories(quorvel_${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(quorvel_${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# quorvel_test(<name> DIR <folder> [DEPS <targets...>] [SHARDS <n>] [ALONE <cases...>] [PROCESSORS <n>] [TSAN]
#              [PRECOMPILED])
# One GoogleTest binary per layer, from every .cpp under tests/<folder>. ctest runs the whole binary as one entry, or
# as <n> entries that each run a share of its cases (GoogleTest's sharding), in a random order every run so that no
# case leans on what another left behind; GoogleTest prints the seed, and a failing case by name.
# ALONE: GoogleTest filters ("Demo.*", "Suite.OneCase") of cases long enough to hold a shard past the others; each runs
# as an entry of its own, test_<name>.<filter without its ".*">, and the shards leave them out.
# PROCESSORS: the cores each entry keeps busy (a browser's processes), so that ctest -j starts fewer beside it.
# ctest starts the longer entries first (a fresh checkout has no timings of its own yet): the lone cases, then the
# shards, then the binaries run whole. Every entry also runs with the variables of QUORVEL_TEST_ENVIRONMENT.
# TSAN: the binary is also built and run by the thread-sanitizer build (`make tsan`), which builds no other.
# PRECOMPILED: most of its sources include nlohmann-json or Asio's coroutines besides GoogleTest.
function(quorvel_test name)
  cmake_parse_arguments(T "TSAN;PRECOMPILED" "DIR;SHARDS;PROCESSORS" "DEPS;ALONE" ${ARGN})
  if(QUORVEL_TSAN AND NOT T_TSAN)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${T_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  add_executable(test_${name} ${sources})
  if(T_TSAN)
    # What the tsan build preset builds: these binaries and the layers they need, nothing else.
    if(NOT TARGET quorvel_tsan_tests)
      add_custom_target(quorvel_tsan_tests)
    endif()
    add_dependencies(quorvel_tsan_tests test_${name})
  endif()
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_PRECOMPILED)
    quorvel_precompiled(test_${name} tests)
  endif()
  # A position-independent executable carries the sanitizers' millions of relocations, which the loader applies
  # again in every process; linked at a fixed address they are resolved once, at link time.
  target_link_options(test_${name} PRIVATE -no-pie)
  set(shard_filter "*")
  if(T_ALONE)
    list(JOIN T_ALONE ":" alone)
    set(shard_filter "-${alone}")
    foreach(filter IN LISTS T_ALONE)
      string(REGEX REPLACE "\\.\\*$" "" entry "${filter}")
      string(REGEX REPLACE "[^A-Za-z0-9_.]" "" entry "${entry}")
      add_test(NAME test_${name}.${entry} COMMAND test_${name} --gtest_shuffle)
      set(environment ${QUORVEL_TEST_ENVIRONMENT} "GTEST_FILTER=${filter}")
      set_tests_properties(test_${name}.${entry} PROPERTIES TIMEOUT 300 COST 30 PROCESSORS ${T_PROCESSORS}
                           ENVIRONMENT "${environment}")
    endforeach()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    if(T_SHARDS EQUAL 1)
      set(entry test_${name})
      set(cost 1)
    else()
      set(entry test_${name}.${shard})
      set(cost 20)
    endif()
    add_test(NAME ${entry} COMMAND test_${name} --gtest_shuffle)
    set(environment ${QUORVEL_TEST_ENVIRONMENT} "GTEST_TOTAL_SHARDS=${T_SHARDS}" "GTEST_SHARD_INDEX=${shard}"
                    "GTEST_FILTER=${shard_filter}")
    set_tests_properties(${entry} PROPERTIES TIMEOUT 300 COST ${cost} PROCESSORS ${T_PROCESSORS} ENVIRONMENT
                         "${environment}")
  endforeach()
endfunction()
