# Runs a libFuzzer target for a bounded time on a fresh copy of the seed envelopes.
#   cmake -DFUZZER=path -DSEEDS=dir -DWORK=dir -DSECONDS=n -DDICT=file -P run_fuzz.cmake
# The seeds are copied because libFuzzer writes the inputs it finds into its first corpus folder,
# and the committed vectors must stay as they are.
foreach(var FUZZER SEEDS WORK SECONDS DICT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzz.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/*.txt)
list(LENGTH seeds count)
if(count EQUAL 0)
  message(FATAL_ERROR "run_fuzz.cmake: no seed envelopes in ${SEEDS}")
endif()
file(COPY ${seeds} DESTINATION ${WORK}/corpus)

# Speed, as libFuzzer's documentation advises for AddressSanitizer: a small quarantine (use after
# free is still caught for the last 16 MiB freed, far more than one run frees), short allocation
# stacks in reports, and no leak check after each run (-detect_leaks=0); leaks are still looked for
# once, when the process ends. These make the opening target several times faster.
set(ENV{ASAN_OPTIONS} "quarantine_size_mb=16:malloc_context_size=4")

# -timeout: an input that hangs is reported as one, long before ctest's own limit. -max_len: the
# harnesses let through only a few KiB of length field or plaintext, and longer inputs only slow
# every run down (the long seeds are cut to it; their lengths are the unit tests' to cover).
execute_process(
  COMMAND ${FUZZER} ${WORK}/corpus
          -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=8192 -detect_leaks=0 -dict=${DICT}
          -artifact_prefix=${WORK}/artifacts/ -print_final_stats=1
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found ${WORK}/artifacts/*)
  message(FATAL_ERROR "fuzzing failed (exit status ${status}); reproducer: ${found}\n"
                      "replay it with: ${FUZZER} <file>")
endif()
