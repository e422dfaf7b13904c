# Runs one fuzzer for a fixed number of inputs from its seed corpus, or for at
# most SECONDS on a slow machine, whichever comes first. New inputs go to a
# scratch corpus emptied first, so every run starts alike.
#   cmake -DFUZZER=<exe> -DSEEDS=<dir> -DWORK=<dir> -DRUNS=<n> -DSECONDS=<s> -P run_fuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -max_total_time=${SECONDS} -seed=1 -close_fd_mask=1 -max_len=16384
          -artifact_prefix=${WORK}/ ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a crash; the input is in ${WORK}")
endif()
