# CTest entries for a GoogleTest program, one per test suite: each entry runs its
# suite's tests in one process (--gtest_filter=Suite.*). A process start costs a
# window test program more than most of its tests, so one process per test made
# the run several times slower. The cases of a parametrised suite stay one entry
# each: they are there to spread one long job over several processes.
#
# The suites are listed when CTest starts (like gtest_discover_tests' PRE_TEST
# mode), so a program that needs a display is only started under xvfb-run, and
# listed again whenever the program is newer than its list.
#
#   orvath_add_test_suites(TARGET [PROPERTIES prop value ...])
#
# Run as a script (cmake -P), this file writes the list of one program.

if(CMAKE_SCRIPT_MODE_FILE)
  # Arguments: PROGRAM, EMULATOR (a ;-list, may be empty), OUT, PROPERTIES (a
  # ;-list of property names and values), TIMEOUT (seconds for the listing).
  execute_process(
    COMMAND ${EMULATOR} "${PROGRAM}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE rc
    TIMEOUT ${TIMEOUT})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${rc}):\n${listing}\n${errors}")
  endif()
  # Property values are written in brackets, so that no character of them needs escaping.
  set(props "")
  foreach(p IN LISTS PROPERTIES)
    string(APPEND props " [==[${p}]==]")
  endforeach()
  set(command "")
  foreach(c IN LISTS EMULATOR)
    string(APPEND command " [==[${c}]==]")
  endforeach()
  string(APPEND command " [==[${PROGRAM}]==]")
  set(text "")
  set(suite "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "Suite." or "Prefix/Suite.  # TypeParam = ..." opens a suite; "  Name" or
    # "  Name/0  # GetParam() = ..." is one of its tests.
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT suite MATCHES "/")
        string(APPEND text "add_test([==[${suite}]==]${command} [==[--gtest_filter=${suite}.*]==])\n")
        string(APPEND text "set_tests_properties([==[${suite}]==] PROPERTIES${props})\n")
      endif()
    elseif(suite MATCHES "/" AND line MATCHES "^  ([^ ]+)$")
      set(name "${suite}.${CMAKE_MATCH_1}")
      string(APPEND text "add_test([==[${name}]==]${command} [==[--gtest_filter=${name}]==])\n")
      # A single test's entry shows as skipped when GoogleTest skipped it; a
      # suite's cannot, as the expression would also hide a failure beside a skip.
      string(APPEND text "set_tests_properties([==[${name}]==] PROPERTIES${props}"
        " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endif()
  endforeach()
  file(WRITE "${OUT}" "${text}")
  return()
endif()

set(ORVATH_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(orvath_add_test_suites target)
  cmake_parse_arguments(S "" "" "PROPERTIES" ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(list_file ${base}_suites.cmake)
  set(include_file ${base}_include.cmake)
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  # Evaluated by CTest before the run: list again when the program, this file or
  # the entries' properties changed.
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(NOT EXISTS \"\${program}\")
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
if(NOT EXISTS \"\${list_file}\" OR \"\${program}\" IS_NEWER_THAN \"\${list_file}\"
   OR [==[${ORVATH_TEST_SUITES_SCRIPT}]==] IS_NEWER_THAN \"\${list_file}\"
   OR [==[${include_file}]==] IS_NEWER_THAN \"\${list_file}\")
  execute_process(COMMAND [==[${CMAKE_COMMAND}]==]
    [==[-DPROGRAM=$<TARGET_FILE:${target}>]==]
    [==[-DEMULATOR=$<GENEX_EVAL:${emulator}>]==]
    [==[-DOUT=${list_file}]==]
    [==[-DPROPERTIES=${S_PROPERTIES}]==]
    -DTIMEOUT=60
    -P [==[${ORVATH_TEST_SUITES_SCRIPT}]==]
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE \"\${list_file}\")
    add_test([==[${target}_NOT_LISTED]==] [==[${target}_NOT_LISTED]==])
    return()
  endif()
endif()
include(\"\${list_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
