# Checks the areas of one top folder (hwlib, platform, service, ...) against its include rule
# (run by the ctest tests <name>_layering, added by ts_layering_test in cmake/TsLayering.cmake).
# Inputs:
#   ROOT       the top folder whose files' include lines are read
#   PREFIX     the include prefix of ROOT's own files ("hwlib/"; default: ROOT's name and "/")
#   OTHERS     the project's other top folders, separated by spaces: an include "<other>/a/b.h" is
#              an edge to the area "../<other>/a", which the rule must allow like any other
#   BELOW      patterns every area may use besides its rule's (the floors below the top folder)
#   GRAPH      the link graph CMake wrote at configure time: one line per target,
#              "<folder>=<folder of each project target it links, separated by spaces>", folders
#              relative to ROOT ("." for ROOT itself, "../x" outside it)
#   RULE       the rule: "<folder pattern>=<allowed folder patterns>" entries separated by "|"; a
#              pattern "x/*" stands for every folder below x, "*" for every folder
#   NAME       what the messages call the top folder
#   RULE_FILE  where the rule is stated, for the messages
#   EXTRA      include lines to check as if a file held them: "<file>:<included>" entries separated
#              by "|", the file relative to ROOT (the tests that the rule refuses an include)
# An area is a folder the rule names ("." for ROOT itself), or one header the rule names by its
# path ("host/platform_base.h"): such a header is an area of its own, with its own rule, and a
# rule may allow it alone of its folder, also in another top folder
# ("../service/host/platform_base.h"). A folder the rule does not name belongs to the area of its
# nearest folder above that the rule names. A file or target of an area may use its own area and
# the areas its rule names; anything else fails the check, as does an area without a rule or a
# cycle among the areas' links.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "check_layering: ROOT is not set")
endif()
if(NOT DEFINED PREFIX)
  get_filename_component(PREFIX "${ROOT}" NAME)
  set(PREFIX "${PREFIX}/")
endif()
if(NOT NAME)
  set(NAME "${PREFIX}")
endif()
if(NOT RULE_FILE)
  set(RULE_FILE "its CMakeLists.txt")
endif()
string(REPLACE "|" ";" rule_entries "${RULE}")
string(REPLACE "|" ";" extra_entries "${EXTRA}")
separate_arguments(OTHERS)
separate_arguments(BELOW)

function(pattern_matches pattern area out)
  set(hit FALSE)
  if(pattern STREQUAL "*" OR pattern STREQUAL area)
    set(hit TRUE)
  elseif(pattern MATCHES "^(.*)/\\*$")
    string(LENGTH "${CMAKE_MATCH_1}/" n)
    string(SUBSTRING "${area}" 0 ${n} head)
    if(head STREQUAL "${CMAKE_MATCH_1}/")
      set(hit TRUE)
    endif()
  endif()
  set(${out} ${hit} PARENT_SCOPE)
endfunction()

# The allowed patterns of an area (the first rule entry that matches it); "-" when none does.
function(allowed_of area out)
  foreach(entry ${rule_entries})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} pattern)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 allowed)
    pattern_matches("${pattern}" "${area}" hit)
    if(hit)
      separate_arguments(allowed)
      set(${out} "${allowed}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "-" PARENT_SCOPE)
endfunction()

# Whether the rule names this header as an area of its own (an entry of exactly its path).
function(is_header_area path out)
  set(hit FALSE)
  foreach(entry ${rule_entries})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} pattern)
    if(pattern STREQUAL path)
      set(hit TRUE)
    endif()
  endforeach()
  set(${out} ${hit} PARENT_SCOPE)
endfunction()

# The area of a folder below ROOT: the folder itself or its nearest folder above that has a rule;
# the folder itself when none has. Folders outside ROOT ("../x") are their own areas.
function(area_of_folder folder out)
  if(folder MATCHES "^\\.\\./")
    set(${out} "${folder}" PARENT_SCOPE)
    return()
  endif()
  set(at "${folder}")
  while(TRUE)
    allowed_of("${at}" allowed)
    if(NOT allowed STREQUAL "-")
      set(${out} "${at}" PARENT_SCOPE)
      return()
    endif()
    if(at STREQUAL ".")
      break()
    endif()
    get_filename_component(at "${at}" DIRECTORY)
    if(at STREQUAL "")
      set(at ".")
    endif()
  endwhile()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# The area of a file path relative to ROOT: the header itself when the rule names it, else its
# folder's.
function(area_of_file path out)
  is_header_area("${path}" own)
  if(own)
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  area_of_folder("${folder}" area)
  set(${out} "${area}" PARENT_SCOPE)
endfunction()

# An edge from one area to another; `file` is the included path relative to ROOT ("../x/y.h"
# outside it), which a pattern naming that header allows alone of its area.
set(violations "")
set(unruled "")
function(check from to what file)
  if(from STREQUAL to OR to STREQUAL "")
    return()
  endif()
  allowed_of("${from}" allowed)
  if(allowed STREQUAL "-")
    list(APPEND unruled "${from}")
    set(unruled "${unruled}" PARENT_SCOPE)
    set(violations "${violations}\n  ${from}: no rule for this area (${what})" PARENT_SCOPE)
    return()
  endif()
  foreach(pattern ${allowed} ${BELOW})
    pattern_matches("${pattern}" "${to}" hit)
    if(NOT hit AND file)
      pattern_matches("${pattern}" "${file}" hit)
    endif()
    if(hit)
      return()
    endif()
  endforeach()
  set(violations "${violations}\n  ${from} -> ${to}: ${what}" PARENT_SCOPE)
endfunction()

# One include line of a file of ROOT.
string(LENGTH "${PREFIX}" prefix_length)
function(check_include file included)
  area_of_file("${file}" from)
  string(SUBSTRING "${included}" 0 ${prefix_length} head)
  if(head STREQUAL PREFIX)
    string(SUBSTRING "${included}" ${prefix_length} -1 inside)
    area_of_file("${inside}" to)
  else()
    set(inside "../${included}")
    get_filename_component(to "${inside}" DIRECTORY)
  endif()
  check("${from}" "${to}" "${PREFIX}${file} includes ${included}" "${inside}")
  set(violations "${violations}" PARENT_SCOPE)
  set(unruled "${unruled}" PARENT_SCOPE)
endfunction()

# Include lines of every source and header: of ROOT's own files, and of the other top folders.
set(prefixes "${PREFIX}")
foreach(other ${OTHERS})
  list(APPEND prefixes "${other}/")
endforeach()
list(JOIN prefixes "|" prefix_alternatives)
string(REPLACE "." "\\." prefix_alternatives "${prefix_alternatives}")
string(REPLACE "+" "\\+" prefix_alternatives "${prefix_alternatives}")
set(include_line "^[ \t]*#[ \t]*include[ \t]*\"(${prefix_alternatives})")
file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp" "${ROOT}/*.inc")
foreach(file ${files})
  file(STRINGS "${ROOT}/${file}" lines REGEX "${include_line}")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    check_include("${file}" "${included}")
  endforeach()
endforeach()
foreach(entry ${extra_entries})
  string(FIND "${entry}" ":" colon)
  string(SUBSTRING "${entry}" 0 ${colon} file)
  math(EXPR from "${colon} + 1")
  string(SUBSTRING "${entry}" ${from} -1 included)
  check_include("${file}" "${included}")
endforeach()

# The link graph: every edge must be allowed, and the areas' links must form no cycle.
set(nodes "")
if(GRAPH)
  file(STRINGS "${GRAPH}" graph_lines)
endif()
foreach(line ${graph_lines})
  string(FIND "${line}" "=" eq)
  string(SUBSTRING "${line}" 0 ${eq} folder)
  math(EXPR rest "${eq} + 1")
  string(SUBSTRING "${line}" ${rest} -1 deps)
  separate_arguments(deps)
  area_of_folder("${folder}" from)
  list(APPEND nodes "${from}")
  string(MAKE_C_IDENTIFIER "${from}" id)
  foreach(dep ${deps})
    area_of_folder("${dep}" to)
    check("${from}" "${to}" "its target links the target of ${to}" "")
    if(NOT to STREQUAL from)
      list(APPEND deps_${id} "${to}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES nodes)
set(left ${nodes})
set(progress TRUE)
while(left AND progress)
  set(progress FALSE)
  foreach(node ${left})
    string(MAKE_C_IDENTIFIER "${node}" id)
    set(pending FALSE)
    foreach(to ${deps_${id}})
      if(to IN_LIST left)
        set(pending TRUE)
      endif()
    endforeach()
    if(NOT pending)
      list(REMOVE_ITEM left "${node}")
      set(progress TRUE)
    endif()
  endforeach()
endwhile()
if(left)
  set(violations "${violations}\n  the links of these areas form a cycle: ${left}")
endif()

if(violations)
  # Lines that start with blanks keep their breaks in CMake's message.
  set(advice "
  Each area may include and link only its own folder, the areas its rule names and the floors
  every area of ${NAME} may use. The rule is stated in ${RULE_FILE} and drawn in
  docs/architecture.md; each arrow \"from -> to\" above runs where it has none. To mend it:
  - code that both need belongs on a floor both may use: move the included declaration down to
    that floor (or the including code up), so that no include runs back up a floor;
  - what an area asks of one above it goes through a seam: an interface on its own floor that
    the area above implements and hands down;
  - a cycle of links: a target of one of these areas links a target of an area that uses it;
    break it the same way.")
  if(unruled)
    list(REMOVE_DUPLICATES unruled)
    list(JOIN unruled ", " unruled)
    string(APPEND advice "
  A new folder (${unruled}) needs an entry of its own in the rule and its place in the picture.")
  endif()
  string(APPEND advice "
  Change the rule only when the floors themselves change, and the picture with it.")
  message(FATAL_ERROR "${NAME} breaks its include rule:${violations}\n${advice}")
endif()
list(LENGTH files file_count)
list(LENGTH nodes area_count)
message(STATUS "${NAME} layering: ${area_count} linking areas and ${file_count} files follow the rule")
