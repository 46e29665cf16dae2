# Man pages for the installed programs, written by help2man from their --help and --version, compressed
# without a time stamp. Run as a script: cmake -DPROGRAM=... -DNAME=... -DSUMMARY=... -DOUT=... -P this file.
# The page's date is SOURCE_DATE_EPOCH, which the build sets to the release's date, so the pages depend on
# the sources alone. The page is written under another name and renamed, so no reader sees half a page.
#
# A program with commands (tfhost) gets a COMMANDS section with every command's own --help, so that the page
# documents each command, not only the top-level help.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE top_help RESULT_VARIABLE result)
set(include_file "${OUT}.include")
file(WRITE "${include_file}" "")
string(FIND "${top_help}" "\nSubcommands:\n" at)
if(result EQUAL 0 AND at GREATER -1)
  string(SUBSTRING "${top_help}" ${at} -1 listing)
  string(REGEX MATCHALL "\n  [a-z0-9-]+ " commands "${listing}")
  file(APPEND "${include_file}" "[COMMANDS]\n")
  foreach(command IN LISTS commands)
    string(STRIP "${command}" command)
    execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${command} --help failed")
    endif()
    # As preformatted text: backslashes escaped, and a line that starts with a dot, a quote, a bracket or a
    # slash kept as text (help2man reads the last two as section names in an include file).
    string(REPLACE "\\" "\\e" help "${help}")
    string(REGEX REPLACE "(^|\n)([.'[/])" "\\1\\\\&\\2" help "${help}")
    file(APPEND "${include_file}" ".SS \"${NAME} ${command}\"\n.nf\n${help}.fi\n")
  endforeach()
endif()
set(include_option "")
file(SIZE "${include_file}" include_size)
if(include_size GREATER 0)
  set(include_option "--include=${include_file}")
endif()
execute_process(COMMAND help2man --no-info --no-discard-stderr --name=${SUMMARY} ${include_option}
                        --output=${OUT}.tmp ${PROGRAM}
                RESULT_VARIABLE result)
file(REMOVE "${include_file}")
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
