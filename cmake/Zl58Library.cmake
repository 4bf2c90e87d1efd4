# zl58_library(<name> [DEPS ...] [TEST_DEPS ...] [NUMERIC] [TSAN] [RECURSE] [EXCLUDE <dir> ...])
#
# One static library per folder under src/, named like the folder: every
# *.cc of the folder is a source, every *_test.cc a test in one executable
# "<name>_tests" registered with CTest. RECURSE takes subfolders too (their
# paths mirror nested namespaces), except the EXCLUDE folders.
# NUMERIC builds with -ffp-contract=off so that results do not depend on the
# compiler fusing multiply-adds. TSAN runs the tests once more under
# ThreadSanitizer in scripts/test (death tests excepted).
function(zl58_library name)
  cmake_parse_arguments(ARG "NUMERIC;TSAN;RECURSE" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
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
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
    if(ARG_TSAN)
      set_property(GLOBAL APPEND PROPERTY ZL58_TSAN_TESTS ${name}_tests)
    endif()
  endif()
endfunction()
