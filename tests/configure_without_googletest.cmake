# cmake -DSOURCE=... -DBUILD=... -P configure_without_googletest.cmake
# Configures the tree as a user who only wants to install and has no
# GoogleTest: it works, and says once that the tests are not built.
file(REMOVE_RECURSE "${BUILD}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" -G "${GENERATOR}"
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed:\n${out}${err}")
endif()
string(REGEX MATCHALL "GoogleTest not found[^\n]*" said "${out}${err}")
list(LENGTH said times)
if(NOT times EQUAL 1)
  message(FATAL_ERROR "said ${times} times that GoogleTest is missing:\n${out}${err}")
endif()
if(EXISTS "${BUILD}/tests" OR EXISTS "${BUILD}/CTestTestfile.cmake")
  message(FATAL_ERROR "tests were configured without GoogleTest")
endif()
file(REMOVE_RECURSE "${BUILD}")
