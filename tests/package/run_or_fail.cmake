# run(<command> <args>...): runs the command and fails the script, with the
# command and its output, unless it succeeds.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "${shown} failed (${status}):\n${out}")
  endif()
endfunction()

# fail_with_gathered(<list variable> [<more text>]): fails the script with each
# gathered message on a line of its own, then the more text, when there is
# any message.
function(fail_with_gathered list)
  if(${list})
    list(JOIN ${list} "\n" report)
    message(FATAL_ERROR "${report}${ARGN}")
  endif()
endfunction()
