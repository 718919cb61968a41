# Runs one end-to-end scenario: KESTRUN headless from the bin folder, in private folders, follows
# SCRIPT, whose own expect and wait steps decide the outcome; KESTRUN's exit status reports it.
# -DKESTRUN=... -DBIN=... -DSCRIPT=... -DOUT=... -DLIMIT=seconds [-DARGS="more KESTRUN options"]
# [-DFAIL_STATUS=N -DFAIL_MESSAGE=text]: the run must fail with that status and message instead.
separate_arguments(extra UNIX_COMMAND "${ARGS}")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${OUT} XDG_CONFIG_HOME=${OUT} QT_QPA_PLATFORM=offscreen
          ${KESTRUN} --headless --trace-stdout ${extra} --script ${SCRIPT}
  WORKING_DIRECTORY ${BIN}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT ${LIMIT})
if(DEFINED FAIL_STATUS)
  string(FIND "${err}" "${FAIL_MESSAGE}" found)
  if(NOT status STREQUAL "${FAIL_STATUS}" OR found EQUAL -1)
    message(FATAL_ERROR "expected status ${FAIL_STATUS} and \"${FAIL_MESSAGE}\"; KESTRUN ended with ${status}\n"
                        "stdout:\n${out}\nstderr:\n${err}")
  endif()
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "KESTRUN ended with ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
