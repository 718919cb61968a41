# Runs the unplug/replug scenario: one simulated printer in DFU mode; its descriptor dump must
# appear before the unplug and after the replug, and the dump between them must find no device.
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
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "KESTRUN ended with ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
string(FIND "${out}" "e2e: unplugged" unplugged)
string(FIND "${out}" "e2e: after unplug" afterUnplug)
string(FIND "${out}" "e2e: replugged" replugged)
string(FIND "${out}" "idProduct: 0x304" first)
if(first EQUAL -1 OR NOT first LESS unplugged OR replugged EQUAL -1)
  message(FATAL_ERROR "the descriptor dump must come before the unplug, and the replug must run:\n${out}")
endif()
string(SUBSTRING "${out}" ${unplugged} -1 tail)
string(FIND "${tail}" "e2e: after unplug" cut)
string(SUBSTRING "${tail}" 0 ${cut} between)
string(FIND "${between}" "Device Descriptor:" listed)
if(NOT listed EQUAL -1)
  message(FATAL_ERROR "the printer was still listed after the unplug:\n${out}")
endif()
string(SUBSTRING "${out}" ${replugged} -1 afterReplug)
string(FIND "${afterReplug}" "idProduct: 0x304" back)
if(back EQUAL -1)
  message(FATAL_ERROR "the replugged printer was not listed again:\n${out}")
endif()
string(FIND "${err}" "Error: Device Not Present" none)
if(none EQUAL -1)
  message(FATAL_ERROR "no \"Device Not Present\" box after the unplug:\nstderr:\n${err}")
endif()
