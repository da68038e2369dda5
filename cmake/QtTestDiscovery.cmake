# kolibra_discover_qtests(TARGET WORKING_DIRECTORY DIR [DISCOVERY_TIMEOUT SECONDS]): one CTest
# test per test function of a Qt Test program, so a failure names its function, as
# gtest_discover_tests does for GoogleTest programs. The functions are listed (`-functions`)
# when ctest runs, after the program was built, and again whenever it is newer than the list.
# Listing starts the program's QApplication on the offscreen platform; under the sanitizers or
# on a loaded machine that takes seconds, hence the generous default time-out.
set(KOLIBRA_QTEST_ADD_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QtTestDiscoveryAdd.cmake)

function(kolibra_discover_qtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;DISCOVERY_TIMEOUT" "")
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 120)
  endif()
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_qtests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_qtests_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KOLIBRA_QTEST_TARGET \"${target}\")
set(KOLIBRA_QTEST_EXE \"$<TARGET_FILE:${target}>\")
set(KOLIBRA_QTEST_DIR \"${arg_WORKING_DIRECTORY}\")
set(KOLIBRA_QTEST_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
set(KOLIBRA_QTEST_LIST \"${list_file}\")
if(NOT EXISTS \"${list_file}\" OR \"\${KOLIBRA_QTEST_EXE}\" IS_NEWER_THAN \"${list_file}\")
  include(\"${KOLIBRA_QTEST_ADD_SCRIPT}\")
endif()
include(\"${list_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
