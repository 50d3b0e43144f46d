# Generates a tiny corpus, runs `stats_bench --home DIR --json` on it and checks its output
# against the corpus manifest. Run by CTest with -DCORPUS_GEN= -DSTATS_BENCH= -DCHECK= -DWORK_DIR=.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}):\n${out}\n${err}")
  endif()
  message(STATUS "${name}: ${out}${err}")
endfunction()

run_step(corpus_gen "${CORPUS_GEN}" --out "${WORK_DIR}/home" --mb 0.25 --files 60 --seed 7 --threads 2
         --crashed-mb 0.5 --long-line-mb 0.5 --escaped-line-mb 0.5 --deep-line-mb 0.5
         --sparse-gb 0.01 --models 50 --model-lines 500)
execute_process(COMMAND "${STATS_BENCH}" --home "${WORK_DIR}/home" --json
                OUTPUT_FILE "${WORK_DIR}/dashboard.json" ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "stats_bench --json failed (${status}): ${err}")
endif()
run_step(check "${CHECK}" "${WORK_DIR}/home/corpus-manifest.json" "${WORK_DIR}/dashboard.json")
file(REMOVE_RECURSE "${WORK_DIR}")
