# Runs a generator script into a file of the build tree and fails when the
# result differs from the committed file (run with cmake -P).
#   -DPYTHON=... -DSCRIPT=... -DGENERATED=... -DCOMMITTED=...
execute_process(COMMAND "${PYTHON}" "${SCRIPT}" "${GENERATED}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SCRIPT} failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${GENERATED}" "${COMMITTED}" RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${COMMITTED} is not what ${SCRIPT} writes: run the script and commit its output")
endif()
