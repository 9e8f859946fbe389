# Runs the trust tool with ARGS (a ;-list) on each lane path of the vector
# special functions (MVPROB_SIMD = scalar, sse2, avx2), each writing every
# answer exactly (--bits), and fails unless the three files are the same.
# A path the processor lacks falls back to the widest it has (then that
# comparison is trivially true).
#   cmake -DTRUST=... -DARGS=... -DWORK=dir -P same_bits.cmake
file(MAKE_DIRECTORY "${WORK}")
foreach(path scalar sse2 avx2)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MVPROB_SIMD=${path} ${TRUST} ${ARGS}
                          --bits "${WORK}/${path}.txt"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "trust on the ${path} path exited with ${rc}")
  endif()
endforeach()
file(STRINGS "${WORK}/scalar.txt" lines)
list(LENGTH lines count)
foreach(path sse2 avx2)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/scalar.txt" "${WORK}/${path}.txt"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    execute_process(COMMAND diff "${WORK}/scalar.txt" "${WORK}/${path}.txt" OUTPUT_VARIABLE d)
    string(SUBSTRING "${d}" 0 2000 d)
    message(FATAL_ERROR "the ${path} path's answers differ from the scalar path's:\n${d}")
  endif()
endforeach()
message(STATUS "${count} answers, the same bits on the scalar, sse2 and avx2 paths")
