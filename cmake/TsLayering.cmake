# ts_layering_test(<name> RULE <entry>... [BELOW <pattern>...] [AREA_PROPERTIES <property>...]
#                  [REFUSES <file> <included> [<file> <included>]...])
# Adds the ctest test <name>_layering: cmake/check_layering.cmake checks the include lines and
# the target links of the current source folder (a top folder such as platform/) against RULE,
# entries "<folder pattern>=<allowed folder patterns>" (see that script). BELOW names what every
# area may use besides its rule's. The link graph holds the targets of the folder and the folders
# below it, or, with AREA_PROPERTIES, the targets those global properties list; it is written
# once every folder is read. REFUSES adds the test
# <name>_layering_refuses_includes_against_the_rule: the same check over the same tree and the
# same rule, with each include line more in its <file> (relative to the folder), every one of
# which it must refuse.
function(ts_layering_test name)
  cmake_parse_arguments(ARG "" "" "RULE;BELOW;AREA_PROPERTIES;REFUSES" ${ARGN})
  list(JOIN ARG_RULE "|" rule)
  list(JOIN ARG_BELOW " " below)
  get_filename_component(top ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB top_lists ${CMAKE_SOURCE_DIR}/*/CMakeLists.txt)
  set(others "")
  foreach(list_file ${top_lists})
    get_filename_component(dir ${list_file} DIRECTORY)
    get_filename_component(other ${dir} NAME)
    if(NOT other STREQUAL top)
      list(APPEND others ${other})
    endif()
  endforeach()
  list(SORT others)
  list(JOIN others " " others)
  set(graph ${CMAKE_CURRENT_BINARY_DIR}/${name}_link_graph.txt)
  # A deferred call expands its arguments when it runs; the values are written into it now.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL
    ts_write_link_graph \"${CMAKE_CURRENT_SOURCE_DIR}\" \"${graph}\" \"${ARG_AREA_PROPERTIES}\")")
  file(RELATIVE_PATH rule_file ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
  set(check ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR} -DPREFIX=${top}/ -DNAME=${top}/
    "-DOTHERS=${others}" "-DBELOW=${below}" -DGRAPH=${graph} "-DRULE=${rule}"
    -DRULE_FILE=${rule_file})
  add_test(NAME ${name}_layering
    COMMAND ${check} -P ${CMAKE_SOURCE_DIR}/cmake/check_layering.cmake)
  set_tests_properties(${name}_layering PROPERTIES LABELS ${name}_layering)
  if(ARG_REFUSES)
    set(extra "")
    set(expected "")
    list(LENGTH ARG_REFUSES count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET ARG_REFUSES ${i} file)
      list(GET ARG_REFUSES ${j} included)
      list(APPEND extra "${file}:${included}")
      string(REPLACE "." "\\." line "-> [^\n]*: ${top}/${file} includes ${included}")
      string(APPEND expected "${line}.*")
    endforeach()
    list(JOIN extra "|" extra)
    set(test ${name}_layering_refuses_includes_against_the_rule)
    add_test(NAME ${test}
      COMMAND ${check} "-DEXTRA=${extra}" -P ${CMAKE_SOURCE_DIR}/cmake/check_layering.cmake)
    set_tests_properties(${test} PROPERTIES LABELS ${name}_layering
      PASS_REGULAR_EXPRESSION "${expected}")
  endif()
endfunction()

# The targets of a folder and of every folder below it.
function(ts_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    ts_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The link graph as CMake has it once every folder is read: each target's folder and the folders
# of the project's targets it links, relative to `root`.
function(ts_write_link_graph root out area_properties)
  if(area_properties)
    set(targets "")
    foreach(property ${area_properties})
      get_property(listed GLOBAL PROPERTY ${property})
      list(APPEND targets ${listed})
    endforeach()
  else()
    ts_targets_below(${root} targets)
  endif()
  set(text "")
  foreach(target ${targets})
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH from ${root} ${dir})
    if(from STREQUAL "")
      set(from .)
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    set(deps "")
    foreach(link ${links})
      if(TARGET ${link})
        get_target_property(imported ${link} IMPORTED)
        get_target_property(link_dir ${link} SOURCE_DIR)
        file(RELATIVE_PATH to ${CMAKE_SOURCE_DIR} ${link_dir})
        # Imported targets and the top level's own are no folder's.
        if(NOT imported AND NOT to STREQUAL "" AND NOT to MATCHES "^\\.\\.")
          file(RELATIVE_PATH to ${root} ${link_dir})
          if(to STREQUAL "")
            set(to .)
          endif()
          list(APPEND deps ${to})
        endif()
      endif()
    endforeach()
    list(JOIN deps " " deps)
    string(APPEND text "${from}=${deps}\n")
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()
