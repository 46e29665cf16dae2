# Man pages for the installed programs, written by help2man from their --help and --version, compressed
# without a time stamp. Run as a script: cmake -DPROGRAM=... -DNAME=... -DSUMMARY=... -DOUT=... -P this file.
# The page's date is SOURCE_DATE_EPOCH, which the build sets to the release's date, so the pages depend on
# the sources alone. The page is written under another name and renamed, so no reader sees half a page.
execute_process(COMMAND help2man --no-info --no-discard-stderr --name=${SUMMARY} --output=${OUT}.tmp ${PROGRAM}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}")
endif()
# help2man names the program by its path's last part; gzip -n leaves out the name and time.
execute_process(COMMAND gzip -n -9 -c ${OUT}.tmp OUTPUT_FILE ${OUT}.tmp.gz RESULT_VARIABLE result)
file(REMOVE ${OUT}.tmp)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${OUT}")
endif()
file(RENAME ${OUT}.tmp.gz ${OUT})
