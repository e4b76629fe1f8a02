# Runs vindel-leak-check and checks what the leak checker said at its end.
# Usage: cmake -DPROGRAM=<file> -DLEAK=<kind> [-DFRAME=<function>] -P CheckLeakReport.cmake
# Without FRAME the program must end cleanly (status 0, no report); with FRAME it must end with the sanitizers'
# status 86 and a leak report with FRAME (a function, or the library it is in) in a leak's stack. The leak may be
# direct or indirect: an object leaked in a cycle of references, as a pango layout and its lines are, is indirect.
if(NOT PROGRAM OR NOT LEAK)
    message(FATAL_ERROR "PROGRAM and LEAK are required")
endif()
execute_process(COMMAND ${PROGRAM} ${LEAK} OUTPUT_VARIABLE output ERROR_VARIABLE report RESULT_VARIABLE status)
if(NOT FRAME)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "'${LEAK}' should leak nothing, but ended with ${status}:\n${output}${report}")
    endif()
    return()
endif()
if(NOT status EQUAL 86 OR NOT report MATCHES "ERROR: LeakSanitizer: detected memory leaks")
    message(FATAL_ERROR "'${LEAK}' leaks, but the leak checker did not say so (status ${status}):\n${output}${report}")
endif()
if(NOT report MATCHES "leak of [^\n]*\n([^\n]+\n)*[^\n]*${FRAME}")
    message(FATAL_ERROR "the leak report of '${LEAK}' does not name ${FRAME} in a leak's stack:\n${report}")
endif()
