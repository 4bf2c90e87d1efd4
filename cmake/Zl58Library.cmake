# zl58_library(<name> [DEPS ...] [TEST_DEPS ...] [NUMERIC] [HOT] [RECURSE] [EXCLUDE <dir> ...]
#              [TSAN <suite> ...] [ASAN <suite> ...])
#
# One static library per folder under src/, named like the folder: every
# *.cc of the folder is a source, every *_test.cc a test in one executable
# "<name>_tests" registered with CTest. RECURSE takes subfolders too (their
# paths mirror nested namespaces), except the EXCLUDE folders. A part of a
# library that must build apart (what the sanitizer trees build without
# the rest) is a subfolder with a library of its own, which the folder
# above EXCLUDEs, adds and links.
# NUMERIC builds with -ffp-contract=off so that results do not depend on the
# compiler fusing multiply-adds. HOT marks a library whose code the tests
# run for long (the voice model, the analysis): it compiles with
# ZL58_HOT_OPTIONS too, which a tree built unoptimised sets to -O1.
#
# The sanitizer trees (ZL58_SANITIZE) rerun only the test suites that can find
# something there, and build only the test files that hold them:
#   TSAN  the suites that run code on several threads (ThreadSanitizer);
#   ASAN  the suites that feed outside input to a parser (AddressSanitizer
#         and UndefinedBehaviorSanitizer, built with clang).
# Each entry is a GoogleTest suite ("Suite"), one test of it
# ("Suite.Test") or "*" for every suite of the library. A library naming
# none has no tests in that tree (its test program is defined but not built).
# Every tree checks that some test file defines each entry.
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
# is defined alike. Test code compiles unoptimised in every tree: it only
# drives the libraries (built as the tree is configured), and its assertion
# and JSON code compiles a quarter faster at -O0 than at -O1 with g++, and
# two thirds faster with clang's AddressSanitizer. A test file that computes
# much in its own code opts into -O1 with zl58_computing_tests.
set(ZL58_TEST_OPTIONS -pthread -O0)
set(ZL58_TEST_UNITY_BATCH 32 CACHE STRING "Test files per unity batch of a test program (see zl58_test_program)")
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

# Unity build of the libraries: a library's sources
# compile in batches of ZL58_LIBRARY_UNITY_BATCH files (in file name order),
# each batch one translation unit, so the standard library's, fmt's and the
# libraries' own headers are compiled once per batch instead of once per
# file (in the plain tree 16 sources a batch took 59 % less compile time
# than one source a unit, 8 sources 55 %). So two sources of one library,
# in one namespace, must not both define a name of their own at file scope
# (anonymous namespace, static, a namespace-scope using-declaration that
# means something else, a macro left defined): share it from a header where
# it is the same thing, else name it apart; #undef a macro at the end of
# the file that defines it. A using-directive reaches the files after it:
# keep it inside a function. A class that a header declares holds no type
# of a source's anonymous namespace (g++ warns once the source is not its
# unit's main file).
# A source that cannot share its unit opts out in its folder's
# CMakeLists.txt:
#   set_source_files_properties(x.cc PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# (CMake leaves out a source with its own COMPILE_DEFINITIONS or
# COMPILE_OPTIONS anyway), a whole library with
#   set_target_properties(<library> PROPERTIES UNITY_BUILD OFF)
# As with the test programs, the batch files name the sources by absolute
# path, so ccache reuses a batch's object only within one checkout.
set(ZL58_LIBRARY_UNITY_BATCH 16 CACHE STRING "Sources per unity batch of a library (see zl58_library)")
function(zl58_library_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZL58_LIBRARY_UNITY_BATCH})
endfunction()

# Test executables that the sanitizer tree builds and runs (target
# sanitizer_tests).
if(ZL58_SANITIZE AND NOT TARGET sanitizer_tests)
  add_custom_target(sanitizer_tests)
endif()

# zl58_computing_tests(<test file> ...)
#
# Test files of the current folder that compute much in their own code
# (reference transforms, state digests over thousands of steps) compile at
# -O1, each in a unit of its own without the precompiled header (which is
# unoptimised).
function(zl58_computing_tests)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O1 SKIP_PRECOMPILE_HEADERS ON)
endfunction()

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
  # fmt and JSON as the precompiled header was made with them (its macros
  # must match), whatever the library under test links.
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main fmt::fmt
                        nlohmann_json::nlohmann_json)
  if(ARG_UNUSED)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${ZL58_TEST_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM zl58_test_pch)
  # Unity build: the program's test files compile in batches of
  # ZL58_TEST_UNITY_BATCH (in file name order), each batch one translation
  # unit, so gtest's and the libraries' headers and templates are compiled
  # once per batch instead of once per file (16 files a batch took 58% less
  # compile time than one file a unit, 8 files 50% less, 32 files a further
  # tenth less than 16). So two test files
  # of one program, in one namespace, must not both define a name of their
  # own at file scope (anonymous namespace or static): share it from the
  # module's _testing.h where it is the same, else name it apart. A
  # using-directive in a test file reaches the files after it: keep it in
  # the file's own namespace, never the global one. A file that cannot
  # share its unit opts out in its folder's CMakeLists.txt:
  #   set_source_files_properties(x_test.cc PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # (CMake leaves out a file with its own COMPILE_DEFINITIONS or
  # COMPILE_OPTIONS anyway). The batch files name the test files by absolute
  # path, so ccache reuses a batch's object only within one checkout.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZL58_TEST_UNITY_BATCH})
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
    list(APPEND properties ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
  elseif(ZL58_SANITIZE STREQUAL "address")
    list(APPEND properties ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" PROPERTIES ${properties})
  if(ZL58_SANITIZE)
    add_dependencies(sanitizer_tests ${target})
  endif()
endfunction()

# zl58_suite_files(<files var> <filter var> <found var> TESTS <file> ... SUITES <entry> ...)
#
# The test files among TESTS that define the tests SUITES names (entries as
# for zl58_library's TSAN), the GoogleTest filter that runs just those, and
# the entries some file defines.
function(zl58_suite_files files_var filter_var found_var)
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
      # Another test program of the folder holds it.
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
  set(${found_var} ${found} PARENT_SCOPE)
endfunction()

# zl58_library_tests(<name> <library> TESTS ... [TEST_DEPS ...] [TSAN ...] [ASAN ...])
#
# The test program "<name>_tests" of TESTS on <library>; in a sanitizer tree
# only the files holding the tree's suites, and built only when there are
# some. Sets <name>_FOUND in the caller to the entries its files define.
function(zl58_library_tests name library)
  cmake_parse_arguments(ARG "" "" "TESTS;TEST_DEPS;TSAN;ASAN" ${ARGN})
  set(found "")
  set(filter "")
  set(tests ${ARG_TESTS})
  set(unused "")
  if(ZL58_SANITIZE)
    if(ZL58_SANITIZE STREQUAL "thread")
      set(suites ${ARG_TSAN})
    else()
      set(suites ${ARG_ASAN})
    endif()
    if(suites)
      zl58_suite_files(tests filter found TESTS ${ARG_TESTS} SUITES ${suites})
    else()
      set(tests "")
    endif()
    if(NOT tests)
      # Defined, so that what a folder adds to its test program still
      # applies, but neither built nor run in this tree.
      set(tests ${ARG_TESTS})
      set(unused UNUSED)
    endif()
  else()
    # The entries are checked here too, so a renamed suite or test cannot
    # drop out of a sanitizer tree unnoticed.
    foreach(kind IN ITEMS TSAN ASAN)
      if(ARG_${kind})
        zl58_suite_files(_ _ found_${kind} TESTS ${ARG_TESTS} SUITES ${ARG_${kind}})
        list(APPEND found ${found_${kind}})
      endif()
    endforeach()
  endif()
  set(${name}_FOUND ${found} PARENT_SCOPE)
  if(unused)
    zl58_test_program(${name}_tests SOURCES ${tests} LIBS ${library} ${ARG_TEST_DEPS} UNUSED)
  else()
    zl58_test_program(${name}_tests SOURCES ${tests} LIBS ${library} ${ARG_TEST_DEPS} FILTER "${filter}" LABEL ${name})
  endif()
endfunction()

function(zl58_library name)
  cmake_parse_arguments(ARG "NUMERIC;HOT;RECURSE" "" "DEPS;TEST_DEPS;EXCLUDE;TSAN;ASAN" ${ARGN})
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
    zl58_library_unity(${name})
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
  if(ARG_HOT AND ZL58_HOT_OPTIONS AND sources)
    target_compile_options(${name} PRIVATE ${ZL58_HOT_OPTIONS})
  endif()

  set(found "")
  if(tests)
    zl58_library_tests(${name} ${name} TESTS ${tests} TEST_DEPS ${ARG_TEST_DEPS} TSAN ${ARG_TSAN} ASAN ${ARG_ASAN})
    set(found ${${name}_FOUND})
  endif()
  if(ZL58_SANITIZE STREQUAL "thread")
    set(entries ${ARG_TSAN})
  elseif(ZL58_SANITIZE)
    set(entries ${ARG_ASAN})
  else()
    set(entries ${ARG_TSAN} ${ARG_ASAN})
  endif()
  foreach(entry IN LISTS entries)
    if(NOT entry STREQUAL "*" AND NOT entry IN_LIST found)
      message(FATAL_ERROR "No test file of ${CMAKE_CURRENT_SOURCE_DIR} defines ${entry}")
    endif()
  endforeach()
endfunction()
