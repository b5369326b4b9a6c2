# Fails when an object of a processor level holds a weak or unique global definition: such a
# definition (an inline function or template instantiation with external linkage) may be merged
# by the linker with the copy of another level, so a narrower level could run wider code.
separate_arguments(objects UNIX_COMMAND "${OBJECTS}")
foreach(obj ${objects})
  execute_process(COMMAND ${NM} --defined-only ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [WVu] [^\n]+" shared "${out}")
  # The exception personality reference (emitted by sanitizer builds) is data, not code.
  list(FILTER shared EXCLUDE REGEX "DW\\.ref\\.__gxx_personality_v0")
  if(shared)
    message(FATAL_ERROR "${obj} holds code other levels may share: ${shared}")
  endif()
endforeach()
message(STATUS "level objects checked")
