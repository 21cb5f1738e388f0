# cmake -DCHMCMD=... -DPROJECT=.../tivonahelp.hhp -DOUTPUT=.../tivonahelp.chm -P CompileHelp.cmake
#
# chmcmd resolves the project's "Compiled file=" against its working directory, so it runs in the
# output's folder. It can fail and still leave a file behind (an empty one when it crashes), so both
# its exit status and the size of the result are checked, and a bad result is removed.
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
get_filename_component(out_name ${OUTPUT} NAME)
file(MAKE_DIRECTORY ${out_dir})
file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${CHMCMD} --no-html-scan ${PROJECT}
  WORKING_DIRECTORY ${out_dir}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
if(NOT EXISTS ${out_dir}/${out_name})
  set(size 0)
else()
  file(SIZE ${out_dir}/${out_name} size)
endif()
if(NOT status EQUAL 0 OR size EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "chmcmd failed (status ${status}, ${size} bytes):\n${log}")
endif()
