# zl58_library(<name> [DEPS ...] [TEST_DEPS ...] [NUMERIC] [RECURSE] [EXCLUDE <dir> ...]
#              [TSAN <suite> ...] [ASAN <suite> ...])
#
# One static library per folder under src/, named like the folder: every
# *.cc of the folder is a source, every *_test.cc a test in one executable
# "<name>_tests" registered with CTest. RECURSE takes subfolders too (their
# paths mirror nested namespaces), except the EXCLUDE folders.
# NUMERIC builds with -ffp-contract=off so that results do not depend on the
# compiler fusing multiply-adds.
#
# The sanitizer trees (ZL58_SANITIZE) rerun only the test suites that can find
# something there, and build only the test files that hold them:
#   TSAN  the suites that run code on several threads (ThreadSanitizer);
#   ASAN  the suites that feed outside input to a parser (AddressSanitizer
#         and UndefinedBehaviorSanitizer, built with clang).
# Each entry is a GoogleTest suite ("Suite"), one test of it
# ("Suite.Test") or "*" for every suite of the library. A library naming
# none has no tests in that tree (its test program is defined but not built).
include_guard(GLOBAL)

# The test programs include the same big headers in every file: one
# precompiled header, made once by this small program and reused by every
# library's tests (their compile options match it, the sanitizers' included).
# nlohmann/json.hpp and toml++ stay out: g++ instantiates the templates that
# a precompiled header's inline functions use again in every file, which
# costs each test file that does not read JSON or TOML (most of them) more
# than the header saves the few that do.
# Every test program compiles with -pthread, as those of libraries whose
# packages ask for it (librsvg) must: the header fits only where _REENTRANT
# is defined alike.
set(ZL58_TEST_OPTIONS -pthread)
add_executable(zl58_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/test_pch.cc)
target_compile_options(zl58_test_pch PRIVATE ${ZL58_TEST_OPTIONS})
target_link_libraries(zl58_test_pch PRIVATE GTest::gtest GTest::gmock fmt::fmt nlohmann_json::nlohmann_json)
target_precompile_headers(zl58_test_pch PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> <fmt/format.h> <nlohmann/json_fwd.hpp> <tl/expected.hpp>
  <array> <atomic> <chrono> <filesystem> <functional> <optional> <span> <thread>)
# ccache takes a compile that uses a precompiled header only when told that
# the header's macros and time stamps need no check of their own (the header
# is rebuilt, and so rehashed, whenever what it includes changes).
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(ZL58_PCH_LAUNCHER ${CMAKE_COMMAND} -E env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${CMAKE_CXX_COMPILER_LAUNCHER})
  set_target_properties(zl58_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "${ZL58_PCH_LAUNCHER}")
endif()

# Test executables that the sanitizer tree builds and runs (target
# sanitizer_tests).
if(ZL58_SANITIZE AND NOT TARGET sanitizer_tests)
  add_custom_target(sanitizer_tests)
endif()

# zl58_test_program(<target> SOURCES ... LIBS ... [FILTER <gtest filter>] [LABEL <label>] [UNUSED])
#
# A GoogleTest executable on the shared precompiled header, its tests
# registered with CTest (only those FILTER matches). An UNUSED one is only
# defined: neither built by default nor registered.
function(zl58_test_program target)
  cmake_parse_arguments(ARG "UNUSED" "FILTER;LABEL" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNUSED)
    add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${target} ${ARG_SOURCES})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_UNUSED)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${ZL58_TEST_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM zl58_test_pch)
  if(ZL58_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${ZL58_PCH_LAUNCHER}")
  endif()
  set(filter "*")
  if(ARG_FILTER)
    set(filter "${ARG_FILTER}")
  endif()
  set(properties "")
  if(ARG_LABEL)
    list(APPEND properties LABELS ${ARG_LABEL})
  endif()
  if(ZL58_SANITIZE STREQUAL "thread")
    list(APPEND properties ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
  elseif(ZL58_SANITIZE STREQUAL "address")
    list(APPEND properties ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" PROPERTIES ${properties})
  if(ZL58_SANITIZE)
    add_dependencies(sanitizer_tests ${target})
  endif()
endfunction()

# zl58_suite_files(<files var> <filter var> TESTS <file> ... SUITES <entry> ...)
#
# The test files among TESTS that define the tests SUITES names (entries as
# for zl58_library's TSAN), and the GoogleTest filter that runs just those.
# Fails on an entry that no file defines, so a renamed suite or test cannot
# drop out of a sanitizer tree unnoticed.
function(zl58_suite_files files_var filter_var)
  cmake_parse_arguments(ARG "" "" "TESTS;SUITES" ${ARGN})
  set(test_macro "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]*)")
  set(files "")
  set(found "")
  foreach(test IN LISTS ARG_TESTS)
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${test} lines REGEX "${test_macro}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${test_macro}" _ "${line}")
      set(suite ${CMAKE_MATCH_3})
      set(one "${CMAKE_MATCH_3}.${CMAKE_MATCH_4}")
      if("*" IN_LIST ARG_SUITES OR suite IN_LIST ARG_SUITES OR one IN_LIST ARG_SUITES)
        list(APPEND files ${test})
        list(APPEND found ${suite} ${one})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)

  set(patterns "")
  foreach(entry IN LISTS ARG_SUITES)
    if(entry STREQUAL "*")
      list(APPEND patterns "*")
    elseif(NOT entry IN_LIST found)
      message(FATAL_ERROR "No test file of ${CMAKE_CURRENT_SOURCE_DIR} defines ${entry}")
    elseif(entry MATCHES "\\.")
      list(APPEND patterns "${entry}" "*/${entry}/*")
    else()
      # Value-parameterised suites run under an instantiation prefix.
      list(APPEND patterns "${entry}.*" "*/${entry}.*")
    endif()
  endforeach()
  string(JOIN ":" filter ${patterns})
  # Death tests fork, which ThreadSanitizer does not follow; the plain build
  # runs them.
  if(ZL58_SANITIZE STREQUAL "thread")
    string(APPEND filter ":-*DeathTest*")
  endif()
  set(${files_var} ${files} PARENT_SCOPE)
  set(${filter_var} "${filter}" PARENT_SCOPE)
endfunction()

function(zl58_library name)
  cmake_parse_arguments(ARG "NUMERIC;RECURSE" "" "DEPS;TEST_DEPS;EXCLUDE;TSAN;ASAN" ${ARGN})
  foreach(kind IN ITEMS TSAN ASAN)
    if(kind IN_LIST ARG_KEYWORDS_MISSING_VALUES)
      message(FATAL_ERROR "zl58_library(${name}): ${kind} names the test suites to rerun (Suite, Suite.Test or *)")
    endif()
  endforeach()
  if(ARG_RECURSE)
    file(GLOB_RECURSE all_cc CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cc)
  else()
    file(GLOB all_cc CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cc)
  endif()
  foreach(dir IN LISTS ARG_EXCLUDE)
    list(FILTER all_cc EXCLUDE REGEX "^${dir}/")
  endforeach()
  set(sources ${all_cc})
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  set(tests ${all_cc})
  list(FILTER tests INCLUDE REGEX "_test\\.cc$")

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    set(scope INTERFACE)
  endif()
  if(ARG_NUMERIC)
    target_compile_options(${name} ${scope} -ffp-contract=off)
  endif()
  if(NOT tests)
    return()
  endif()

  set(filter "")
  if(ZL58_SANITIZE)
    if(ZL58_SANITIZE STREQUAL "thread")
      set(suites ${ARG_TSAN})
    else()
      set(suites ${ARG_ASAN})
    endif()
    if(NOT suites)
      # Defined, so that what a folder adds to its test program still
      # applies, but neither built nor run in this tree.
      zl58_test_program(${name}_tests SOURCES ${tests} LIBS ${name} ${ARG_TEST_DEPS} UNUSED)
      return()
    endif()
    zl58_suite_files(tests filter TESTS ${tests} SUITES ${suites})
  endif()
  zl58_test_program(${name}_tests SOURCES ${tests} LIBS ${name} ${ARG_TEST_DEPS} FILTER "${filter}" LABEL ${name})
endfunction()
