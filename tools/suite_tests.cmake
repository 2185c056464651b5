# Adds the tests of one GoogleTest program to ctest with one process per suite instead of one per
# case (CMakeLists.txt: ENGINE_SUITE_PROCESS_FOLDERS). ctest reads this when it starts, as it reads
# the lists of gtest_discover_tests: the program's list of tests is asked again only when the
# program changed.
# Set by the caller: SUITE_TARGET (the program's target), SUITE_BINARY, SUITE_WORKDIR,
# SUITE_PROPERTIES (of every test), SUITE_ALONE (cases, Suite.Case, and whole suites whose cases
# keep a process of their own), SUITE_LIST (the file the tests are written to) and SUITE_INCLUDE
# (the file that set these).
# Sets ${SUITE_TARGET}_TESTS to the names it added.

if(NOT EXISTS "${SUITE_BINARY}")
  add_test(${SUITE_TARGET}_NOT_BUILT ${SUITE_TARGET}_NOT_BUILT)
  return()
endif()

if(NOT EXISTS "${SUITE_LIST}" OR NOT "${SUITE_LIST}" IS_NEWER_THAN "${SUITE_BINARY}" OR
   NOT "${SUITE_LIST}" IS_NEWER_THAN "${SUITE_INCLUDE}" OR NOT "${SUITE_LIST}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  execute_process(COMMAND "${SUITE_BINARY}" --gtest_list_tests WORKING_DIRECTORY "${SUITE_WORKDIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SUITE_BINARY} --gtest_list_tests failed (${result}):\n${listing}")
  endif()
  # Each property and its values, bracketed, as set_tests_properties takes them.
  set(props "WORKING_DIRECTORY [==[${SUITE_WORKDIR}]==]")
  foreach(p IN LISTS SUITE_PROPERTIES)
    string(APPEND props " [==[${p}]==]")
  endforeach()
  set(script "")
  set(names "")
  # A suite line is "Suite." (a comment may follow), its cases are indented ("  Case  # GetParam() = ...").
  string(REPLACE "\n" ";" lines "${listing}")
  list(APPEND lines "END.")
  set(suite "")
  set(cases "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)")
      list(APPEND cases "${CMAKE_MATCH_1}")
      continue()
    endif()
    if(NOT line MATCHES "^([^ ]+)\\.( *#.*)?$")
      continue()
    endif()
    set(next "${CMAKE_MATCH_1}")
    # The suite read so far: its lone cases one process each, the others one process together.
    if(suite AND cases)
      set(shared "")
      set(alone "")
      foreach(c IN LISTS cases)
        list(FIND SUITE_ALONE "${suite}.${c}" at_case)
        list(FIND SUITE_ALONE "${suite}" at_suite)
        if(at_case GREATER -1 OR at_suite GREATER -1)
          list(APPEND alone "${suite}.${c}")
        else()
          list(APPEND shared "${c}")
        endif()
      endforeach()
      list(LENGTH shared shared_count)
      if(shared_count EQUAL 1)
        list(APPEND alone "${suite}.${shared}")
      elseif(shared_count GREATER 1)
        set(filter "${suite}.*")
        if(alone)
          string(REPLACE ";" ":" except "${alone}")
          string(APPEND filter "-${except}")
        endif()
        string(APPEND script "add_test([=[${suite}.*]=] \"${SUITE_BINARY}\" [==[--gtest_filter=${filter}]==])\n"
               "set_tests_properties([=[${suite}.*]=] PROPERTIES ${props})\n")
        list(APPEND names "${suite}.*")
      endif()
      foreach(t IN LISTS alone)
        # A case alone is skipped when it says so; a suite's process is not: its other cases ran.
        string(APPEND script "add_test([=[${t}]=] \"${SUITE_BINARY}\" [==[--gtest_filter=${t}]==])\n"
               "set_tests_properties([=[${t}]=] PROPERTIES ${props} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
        list(APPEND names "${t}")
      endforeach()
    endif()
    set(suite "${next}")
    set(cases "")
  endforeach()
  string(APPEND script "set(${SUITE_TARGET}_TESTS [==[${names}]==])\n")
  file(WRITE "${SUITE_LIST}" "${script}")
endif()
include("${SUITE_LIST}")
