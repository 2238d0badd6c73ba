# Runs a tool that makes a checked-in file and fails unless its output equals
# that file byte for byte.
#   cmake -DTOOL=<program> -DEXPECTED=<checked-in file> -DOUT=<scratch file> -P reproduce.cmake
# To change the artwork on purpose, run the tool with the checked-in file's
# path as its output and commit the result with the tool's change.
execute_process(COMMAND ${TOOL} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${EXPECTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${OUT} differs from ${EXPECTED}. If the change is intended, run:\n  ${TOOL} ${EXPECTED}")
endif()
