# Run by ctest (through the include file of kolibra_discover_qtests): lists the test functions
# of KOLIBRA_QTEST_EXE and writes one add_test per function into KOLIBRA_QTEST_LIST.
if(NOT EXISTS "${KOLIBRA_QTEST_EXE}")
  # Not built (yet): one test that says so, and no list, so the next run looks again.
  add_test("${KOLIBRA_QTEST_TARGET}_NOT_BUILT" "${KOLIBRA_QTEST_TARGET}_NOT_BUILT")
  return()
endif()
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND "${KOLIBRA_QTEST_EXE}" -functions
                WORKING_DIRECTORY "${KOLIBRA_QTEST_DIR}"
                TIMEOUT ${KOLIBRA_QTEST_TIMEOUT}
                OUTPUT_VARIABLE functions ERROR_VARIABLE errors RESULT_VARIABLE result)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${functions}")
if(NOT result EQUAL 0 OR NOT functions)
  message(FATAL_ERROR "${KOLIBRA_QTEST_EXE} -functions failed (${result}) listing no test "
                      "functions:\n${errors}")
endif()
set(content "")
foreach(f ${functions})
  string(REPLACE "()" "" f "${f}")
  string(APPEND content
         "add_test(\"${KOLIBRA_QTEST_TARGET}.${f}\" \"${KOLIBRA_QTEST_EXE}\" \"${f}\")\n"
         "set_tests_properties(\"${KOLIBRA_QTEST_TARGET}.${f}\" PROPERTIES WORKING_DIRECTORY "
         "\"${KOLIBRA_QTEST_DIR}\" ENVIRONMENT \"QT_QPA_PLATFORM=offscreen\")\n")
endforeach()
file(WRITE "${KOLIBRA_QTEST_LIST}" "${content}")
