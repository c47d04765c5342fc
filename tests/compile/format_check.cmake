# Runs the compiler over one case of format_check_cases.cpp.
# -DCXX=compiler -DSOURCE=file -DINCLUDES=dirs -DCASE=n -DEXPECT=text: with
# an empty EXPECT the case must compile; otherwise it must fail and the
# output must name EXPECT.
set(args -std=c++20 -fsyntax-only -DASIO_STANDALONE -DASIO_NO_DEPRECATED -DCASE=${CASE})
foreach(dir ${INCLUDES})
  list(APPEND args -I${dir})
endforeach()
execute_process(COMMAND ${CXX} ${args} ${SOURCE} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXPECT STREQUAL "")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "case ${CASE} should compile:\n${out}")
  endif()
elseif(status EQUAL 0)
  message(FATAL_ERROR "case ${CASE} compiled; it should fail with ${EXPECT}")
elseif(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "case ${CASE} failed without naming ${EXPECT}:\n${out}")
endif()
