# cmake -DFUZZER=<fuzz target> -DSEEDS=<folder> -P replay.cmake
# Writes the target's seeds into the (emptied) folder, then runs the target
# once on each of them.
file(REMOVE_RECURSE ${SEEDS})
execute_process(COMMAND ${FUZZER} --write-seeds=${SEEDS} RESULT_VARIABLE written)
if(NOT written EQUAL 0)
  message(FATAL_ERROR "${FUZZER} could not write its seeds")
endif()
file(GLOB seeds ${SEEDS}/*)
list(LENGTH seeds count)
if(count EQUAL 0)
  message(FATAL_ERROR "${FUZZER} wrote no seeds")
endif()
execute_process(COMMAND ${FUZZER} ${seeds} RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed on its seeds:\n${out}")
endif()
message(STATUS "${FUZZER}: ${count} seeds")
