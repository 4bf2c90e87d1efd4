# zl58_fuzz_target(<name> SOURCES <file> ... DEPS <target> ... [CORPUS <dir>])
#
# A libFuzzer program in the clang ASan+UBSan tree (ZL58_FUZZ). It builds with
# the tree's sanitizer tests (target sanitizer_tests); its test
# "<name>.corpus" replays every input of CORPUS once (libFuzzer's -runs=0),
# so each crash once found stays fixed.
include_guard(GLOBAL)

function(zl58_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(sanitizer_tests ${name})
  if(ARG_CORPUS)
    get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)
    add_test(NAME ${name}.corpus COMMAND ${name} -runs=0 ${corpus})
    set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz
      ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endfunction()
