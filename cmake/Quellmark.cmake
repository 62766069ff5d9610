# qm_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...])
# One test executable per module folder; cases are discovered when ctest runs (so the database
# backends offered by the environment, e.g. $QM_TEST_PG, are seen) and ctest -j spreads them.
function(qm_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  # A list inside PROPERTIES would be split into more property pairs.
  string(REPLACE ";" "\\;" labels "${T_LABELS}")
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}"
    ENVIRONMENT "QM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
