# Fails unless the defined dynamic symbols of LIBRARY are exactly the four entry points.
execute_process(
  COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE table
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected cbr_create cbr_destroy cbr_render cbr_thread_count)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols: ${names}; expected: ${expected}")
endif()
