# Runs the DOWNLOAD scenario: KESTRUN headless from the bin folder with one simulated printer in
# DFU mode and a scaled clock, in private folders; the trace must show the success line.
# -DKESTRUN=... -DBIN=... -DSCRIPT=... -DOUT=...
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${OUT} XDG_CONFIG_HOME=${OUT} QT_QPA_PLATFORM=offscreen
          ${KESTRUN} --headless --trace-stdout --time-scale 50 --sim dfu:model=pelling,mode=dfu --script ${SCRIPT}
  WORKING_DIRECTORY ${BIN}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 150)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "KESTRUN ended with ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
foreach(line "start downloading" "Download completed successfully...")
  string(FIND "${out}" "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "trace line \"${line}\" missing from standard output:\n${out}")
  endif()
endforeach()
string(FIND "${out}" "Error in Download!" failed)
if(NOT failed EQUAL -1)
  message(FATAL_ERROR "the download failed:\n${out}")
endif()
