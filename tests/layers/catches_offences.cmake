# A small tree: dfu/ includes its own folder, a lower layer and, once, the panel above it; spc/
# compiles a file of dfu/. The check must name both offences, each with file and line, and
# nothing else.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/dfu/engine.cpp "#include \"dfu/engine.h\"\n#include \"platform/win/types.h\"\n#include \"panel/resource.h\"\n")
file(WRITE ${WORK}/dfu/engine.h "#pragma once\n#include \"contracts/dfu_class.h\"\n")
file(WRITE ${WORK}/spc/CMakeLists.txt "add_library(kestrun_spc STATIC spc.cpp \${PROJECT_SOURCE_DIR}/dfu/engine.cpp)\n")
file(WRITE ${WORK}/spc/spc.cpp "#include \"spc/spc.h\"\n")
execute_process(COMMAND ${CHECK} ${WORK} RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with offences:\n${err}${out}")
endif()
foreach(expected "dfu/engine.cpp:3: dfu (layer 6) includes \"panel/resource.h\" of panel (layer 8)"
                 "spc/CMakeLists.txt:1: compiles another folder's file")
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing: ${expected}\ngot:\n${err}")
  endif()
endforeach()
string(REGEX MATCHALL "\n" lines "${err}")
list(LENGTH lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected exactly two offences, got:\n${err}")
endif()
