# Build helpers shared by every folder.

# ts_add_tests(<area> [LIBS lib...] [LONG stem...])
# Every *_test.cpp in the current source folder becomes its own test executable named
# <area>_<stem>, so one broken test file never stops the others from building. Test cases are
# registered one by one with CTest; each runs in a process of its own, with its own system root.
# The cases of the files named by LONG (stems, such as camsim_pair_test) need many seconds of
# real time: they carry the label `long` as well, which `ctest -LE long` leaves out, and have
# 300 s where the others have 120 s. Their COST puts them first where ctest has no measured times
# yet (a fresh build folder, as in CI): started late, a soak of minutes alone would hold the whole
# suite up after every other test has ended.
# The cases of a file that names a clock, a tick count, a wait with a time-out, a timer or camsim
# (whose streams and answers are paced by the clock) carry the label `clock`: CI runs them again
# at other uptimes (scripts/test_uptimes.sh). A test of code that reads the clock behind a call
# that names none of these must name the clock it depends on to be run there. The label is taken
# from the file when the build is configured.
set(TS_CLOCK_TEST_PATTERN
  "Clock|GetTickCount|timeGetTime|QueryPerformanceCounter|NowMs\\(|Monotonic\\(|Deadline|[Cc]amsim|CAMSIM|WaitForSingleObject|WaitForMultipleObjects|MsgWaitFor|Sleep\\(|SleepEx|SetTimer|WaitableTimer|Threadpool")
function(ts_add_tests area)
  cmake_parse_arguments(ARG "" "" "LIBS;LONG" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${area}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ts_test_support ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES TIMEOUT 120 LABELS ${area})
    set(labels ${area})
    set(timeout 120)
    set(cost "")
    file(READ ${src} text)
    if(text MATCHES "${TS_CLOCK_TEST_PATTERN}")
      list(APPEND labels clock)
    endif()
    if(stem IN_LIST ARG_LONG)
      list(APPEND labels long)
      set(timeout 300)
      set(cost " COST ${timeout}")
    endif()
    if(NOT labels STREQUAL area)
      # The discovered cases get their further labels once listed: gtest_discover_tests passes
      # its properties on as a flat list, which cannot carry a list of labels.
      set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
      file(WRITE ${script} "if(${exe}_TESTS)\n"
        "  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${labels}\" TIMEOUT ${timeout}${cost})\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endif()
  endforeach()
endfunction()

# ts_add_resources(<target> MODULE <module-file-name> RESOURCES <type>:<id>:<file> ...)
# Embeds files of the source tree as resources of a module, looked up at run time by
# FindResourceW with the module's handle (or by module name), the type and the numeric id.
function(ts_add_resources target)
  cmake_parse_arguments(ARG "" "MODULE" "RESOURCES" ${ARGN})
  string(MAKE_C_IDENTIFIER "${target}_${ARG_MODULE}" tag)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${tag}_resources.cpp)
  set(body "// Generated: resources of ${ARG_MODULE}\n#include \"platform/win32/resources.h\"\nnamespace {\n")
  set(regs "")
  set(deps "")
  set(n 0)
  foreach(entry ${ARG_RESOURCES})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 rtype)
    list(GET parts 1 rid)
    list(GET parts 2 rfile)
    if(NOT IS_ABSOLUTE ${rfile})
      set(rfile ${CMAKE_CURRENT_SOURCE_DIR}/${rfile})
    endif()
    list(APPEND deps ${rfile})
    file(READ ${rfile} hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char res${n}[] = {${bytes} 0};\n")
    string(APPEND regs "    platform::RegisterResource(u\"${ARG_MODULE}\", u\"${rtype}\", ${rid}, res${n}, ${size});\n")
    math(EXPR n "${n} + 1")
  endforeach()
  string(APPEND body "struct Registrar {\n  Registrar() {\n${regs}  }\n} registrar;\n}  // namespace\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${body}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps})
  target_sources(${target} PRIVATE ${out})
endfunction()

# ts_add_fuzz_targets(<area> [LIBS lib...])
# Every *_fuzz.cpp in the current source folder (tests/<path>/fuzz/) becomes the fuzz target
# fuzz_<area>_<name>, whose saved inputs (seeds and findings) live in corpus/<name>/ beside it.
# In the fuzzing build (TS_FUZZ) it links libFuzzer and joins the target fuzz_targets and the list
# scripts/fuzz.sh runs; in every other build it links the driver main and runs its saved inputs as
# the test fuzz.<area>.<name>.
function(ts_add_fuzz_targets area)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(src ${fuzz_sources})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${stem})
    set(exe fuzz_${area}_${name})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ts_fuzz_support ${ARG_LIBS} Threads::Threads)
    if(TS_FUZZ)
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
      add_dependencies(fuzz_targets ${exe})
      file(APPEND ${TS_FUZZ_LIST} "${exe} ${corpus}\n")
    else()
      target_link_libraries(${exe} PRIVATE ts_fuzz_driver)
      add_test(NAME fuzz.${area}.${name} COMMAND ${exe} ${corpus})
      set_tests_properties(fuzz.${area}.${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
    endif()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/TsLayering.cmake)

# ts_export_list(<library> <list file> [UNVERSIONED])
# The list holds a library's exports, one demangled name a line, in byte order; nothing else
# leaves the library. Its version script puts them under a version node named after the library,
# so a program linked against one generation binds to that one even where both are loaded in one
# process, and -Bsymbolic binds the library's own calls to its own code. UNVERSIONED leaves the
# exports without a node and adds no -Bsymbolic: for a library whose own calls go to hidden code
# alone. Plain C names stand outside the script's C++ block. The test <library>_exports compares
# the dynamic symbol table with the list.
function(ts_export_list library list)
  cmake_parse_arguments(ARG "UNVERSIONED" "" "" ${ARGN})
  file(STRINGS ${list} names)
  set(c_names "")
  set(cxx_names "")
  foreach(name ${names})
    if(name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      string(APPEND c_names "    ${name};\n")
    else()
      string(APPEND cxx_names "      \"${name}\";\n")
    endif()
  endforeach()
  if(ARG_UNVERSIONED)
    set(node "")
    set(script "{\n  global:\n")
  else()
    set(node ${library})
    set(script "${library} {\n  global:\n")
  endif()
  string(APPEND script "${c_names}")
  if(cxx_names)
    string(APPEND script "    extern \"C++\" {\n${cxx_names}    };\n")
  endif()
  string(APPEND script "  local: *;\n};\n")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${library}.map)
  file(CONFIGURE OUTPUT ${out} CONTENT "${script}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  target_link_options(${library} PRIVATE "LINKER:--version-script=${out}")
  if(NOT ARG_UNVERSIONED)
    target_link_options(${library} PRIVATE "LINKER:-Bsymbolic")
  endif()
  set_property(TARGET ${library} APPEND PROPERTY LINK_DEPENDS ${out})
  # A fuzzing build's coverage instrumentation adds symbols of its own.
  if(NOT TS_FUZZ)
    add_test(NAME ${library}_exports
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${library}>
              -DNODE=${node} -DLIST=${list} -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
    set_tests_properties(${library}_exports PROPERTIES LABELS exports)
  endif()
endfunction()

# ts_top_include_folder(<top> <out-var>)
# The public include folder of the top folder <top>: <build>/<top>/include, holding one link named
# <top> to the source folder, so "<top>/..." includes keep their names while a target that exposes
# it shows no other top folder. The others come only through what a target links.
function(ts_top_include_folder top out)
  set(dir ${CMAKE_BINARY_DIR}/${top}/include)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${top} ${dir}/${top} SYMBOLIC)
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# ts_add_level_objects_check(<copy> <label> <levels...>)
# Every level object of a copy of the primitives must keep its helpers to itself: no weak
# definitions the linker could merge across levels compiled with different instruction sets.
function(ts_add_level_objects_check copy label)
  set(level_objects "")
  foreach(level ${ARGN})
    string(APPEND level_objects "$<JOIN:$<TARGET_OBJECTS:${copy}_${level}>, > ")
  endforeach()
  add_test(NAME ${label}_level_objects_hold_no_shared_code
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=${level_objects}"
            -P ${CMAKE_SOURCE_DIR}/tests/primitives/level_objects_check.cmake)
  set_tests_properties(${label}_level_objects_hold_no_shared_code PROPERTIES LABELS ${label})
endfunction()

# ts_add_wide_forms_check(<copy> <label> <table> <levels...>)
# The wide forms a copy's table lists (tests/primitives/wide_forms_check.cmake says how a line
# reads) must be in the built level objects: a test over their disassembly. Not in the builds with
# UndefinedBehaviorSanitizer (TS_SANITIZE, TS_FUZZ): its checks inside the loops keep the
# vectoriser from the wide forms some levels' code leaves to it. The normal and ThreadSanitizer
# builds run it.
function(ts_add_wide_forms_check copy label table)
  if(TS_SANITIZE OR TS_FUZZ)
    return()
  endif()
  set(level_objects "")
  foreach(level ${ARGN})
    string(APPEND level_objects "$<JOIN:$<TARGET_OBJECTS:${copy}_${level}>, > ")
  endforeach()
  add_test(NAME ${label}_wide_forms_are_in_the_level_objects
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DTABLE=${table} "-DOBJECTS=${level_objects}"
            -P ${CMAKE_SOURCE_DIR}/tests/primitives/wide_forms_check.cmake)
  set_tests_properties(${label}_wide_forms_are_in_the_level_objects PROPERTIES LABELS ${label})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
endfunction()
