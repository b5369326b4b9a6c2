# Compares a shared library's dynamic symbol table with its export list (run by the ctest tests
# <library>_exports). Inputs:
#   NM       the nm program
#   LIBRARY  the shared library
#   NODE     the version node every export must carry; empty: every export carries none
#   LIST     the export list: one demangled name a line
# Fails, printing the difference, when the library defines a dynamic symbol the list lacks, lacks
# one the list names, or puts an export under another version node.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
  OUTPUT_VARIABLE table ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

# Lines are "<address> <type> <name>@@<node>"; a name holds spaces and may hold semicolons.
string(REPLACE ";" "\\;" table "${table}")
string(REPLACE "\n" ";" lines "${table}")
set(defined "")
set(unversioned "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-f]* ([A-Za-z]) (.*)$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(NODE STREQUAL "")
    if(name MATCHES "@")
      list(APPEND unversioned "${name}")
    endif()
    list(APPEND defined "${name}")
    continue()
  endif()
  # The version node itself.
  if(type STREQUAL "A" AND (name STREQUAL "${NODE}" OR name STREQUAL "${NODE}@@${NODE}"))
    continue()
  endif()
  string(FIND "${name}" "@@${NODE}" at REVERSE)
  string(LENGTH "${name}" length)
  string(LENGTH "@@${NODE}" tail)
  math(EXPR expected "${length} - ${tail}")
  if(at EQUAL -1 OR NOT at EQUAL expected)
    list(APPEND unversioned "${name}")
  else()
    string(SUBSTRING "${name}" 0 ${at} name)
  endif()
  list(APPEND defined "${name}")
endforeach()
list(REMOVE_DUPLICATES defined)

file(STRINGS ${LIST} listed)
set(extra ${defined})
list(REMOVE_ITEM extra ${listed})
set(missing ${listed})
list(REMOVE_ITEM missing ${defined})

set(report "")
foreach(name IN LISTS extra)
  string(APPEND report "\n  + ${name}")
endforeach()
foreach(name IN LISTS missing)
  string(APPEND report "\n  - ${name}")
endforeach()
foreach(name IN LISTS unversioned)
  if(NODE STREQUAL "")
    string(APPEND report "\n  under a version node: ${name}")
  else()
    string(APPEND report "\n  not under ${NODE}: ${name}")
  endif()
endforeach()
if(report)
  message(FATAL_ERROR "${LIBRARY} does not export what ${LIST} lists "
    "(+ exported but not listed, - listed but not exported):${report}")
endif()
list(LENGTH defined count)
if(NODE STREQUAL "")
  message(STATUS "${LIBRARY}: the ${count} exports of ${LIST}, none under a version node")
else()
  message(STATUS "${LIBRARY}: the ${count} exports of ${LIST}, all under ${NODE}")
endif()
