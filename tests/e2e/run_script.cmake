# Runs KESTRUN headless with a script from the bin folder, in private folders, and checks the outcome.
# -DKESTRUN=... -DBIN=... -DSCRIPT=... -DOUT=... -DEXPECT_STDOUT=... -DEXPECT_FILE=...
# [-DARGS="more KESTRUN options"]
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
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "KESTRUN ended with ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
string(FIND "${out}" "${EXPECT_STDOUT}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "trace line \"${EXPECT_STDOUT}\" missing from standard output:\n${out}")
endif()
string(FIND "${err}" "Wrong Password!" wrong)
if(NOT wrong EQUAL -1)
  message(FATAL_ERROR "the password was refused:\n${err}")
endif()
if(NOT EXISTS ${EXPECT_FILE})
  message(FATAL_ERROR "no screenshot at ${EXPECT_FILE}")
endif()
file(SIZE ${EXPECT_FILE} size)
if(size LESS 1000)
  message(FATAL_ERROR "screenshot ${EXPECT_FILE} is only ${size} bytes")
endif()
