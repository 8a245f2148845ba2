# Precompiled headers, used where no compiler cache is (none installed, or CCACHE_DISABLE set when the build is
# configured): most sources include nlohmann-json and Asio's coroutine headers, and the tests GoogleTest as well,
# and parsing those takes seconds of every such object. With ccache there are none: it caches no object made
# against a precompiled header unless told to overlook changes to the headers the header was made from.
#
# One precompiled header of each kind is made per build folder and every target that asks for it reuses it; that
# holds because every target of a build has the same flags, and the holders carry the definitions the libraries'
# imported targets give the others (a precompiled header made under other definitions is silently not used).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(QUORVEL_PRECOMPILED ON)
else()
  set(QUORVEL_PRECOMPILED OFF)
endif()

if(QUORVEL_PRECOMPILED)
  set(_quorvel_pch_source "${PROJECT_BINARY_DIR}/generated/precompiled.cpp")
  file(CONFIGURE OUTPUT "${_quorvel_pch_source}" CONTENT "// Holds a precompiled header that other targets reuse.\n")

  add_library(quorvel_pch_library OBJECT "${_quorvel_pch_source}")
  target_link_libraries(quorvel_pch_library PRIVATE nlohmann_json::nlohmann_json Boost::headers Boost::url fmt::fmt
                                                    spdlog::spdlog)
  target_precompile_headers(quorvel_pch_library PRIVATE <nlohmann/json.hpp> <boost/asio/awaitable.hpp>)

  if(QUORVEL_BUILD_TESTS)
    add_library(quorvel_pch_tests OBJECT "${_quorvel_pch_source}")
    target_link_libraries(quorvel_pch_tests PRIVATE nlohmann_json::nlohmann_json Boost::headers Boost::url fmt::fmt
                                                    spdlog::spdlog GTest::gmock GTest::gtest)
    target_precompile_headers(quorvel_pch_tests PRIVATE <nlohmann/json.hpp> <boost/asio/awaitable.hpp>
                              <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endif()

# quorvel_precompiled(<target> library|tests): <target> reuses that precompiled header, where there is one.
function(quorvel_precompiled target kind)
  if(QUORVEL_PRECOMPILED)
    target_precompile_headers(${target} REUSE_FROM quorvel_pch_${kind})
  endif()
endfunction()
