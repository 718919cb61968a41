# cmake -DNM=nm "-DFILES=a.so|b.so" -P check_tsan_instrumented.cmake
# Fails unless every file calls into ThreadSanitizer's run time: a module built with flags of its
# own (and so loaded uninstrumented by dlopen) would hide every race on its side of the calls.
string(REPLACE "|" ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${NM} -D --undefined-only ${file}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${file}")
  endif()
  if(NOT symbols MATCHES "__tsan_(read|write)[0-9]")
    message(FATAL_ERROR "${file} is not built with ThreadSanitizer")
  endif()
  message(STATUS "${file}: instrumented")
endforeach()
