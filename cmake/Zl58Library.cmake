# zl58_library(<name> SOURCES ... [TESTS ...] [DEPS ...] [TEST_DEPS ...] [NUMERIC] [TSAN])
#
# One static library per folder under src/, named like the folder, with its
# tests in one executable "<name>_tests" registered with CTest.
# NUMERIC builds with -ffp-contract=off so that results do not depend on the
# compiler fusing multiply-adds. TSAN runs the tests once more under
# ThreadSanitizer in scripts/test (death tests excepted).
function(zl58_library name)
  cmake_parse_arguments(ARG "NUMERIC;TSAN" "" "SOURCES;TESTS;DEPS;TEST_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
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
  if(ARG_TESTS)
    add_executable(${name}_tests ${ARG_TESTS})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
    if(ARG_TSAN)
      set_property(GLOBAL APPEND PROPERTY ZL58_TSAN_TESTS ${name}_tests)
    endif()
  endif()
endfunction()
