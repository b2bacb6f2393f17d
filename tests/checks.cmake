# What the test scripts run with cmake -P share: include(${CMAKE_CURRENT_LIST_DIR}/../checks.cmake).
#
# run(<what> <command>...)          runs the command; a failure ends the script with its output.
#                                   Standard output, stripped, is left in `out`.
# expect(<what> <got> <wanted>)     ends the script unless the two strings are equal.
# exported_symbols(<nm> <lib> <var>) the code and data symbols a shared library exports, as a
#                                   list in <var>.

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect what got wanted)
    if(NOT got STREQUAL wanted)
        message(FATAL_ERROR "${what}: got \"${got}\", expected \"${wanted}\"")
    endif()
endfunction()

function(exported_symbols nm lib var)
    execute_process(COMMAND ${nm} -D --defined-only ${lib} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm failed on ${lib}")
    endif()
    string(REPLACE "\n" ";" lines "${out}")
    set(found)
    foreach(line IN LISTS lines)
        # "address type name"; only code and data symbols count (the linker adds none of its
        # own to a shared library's dynamic table besides these).
        if(line MATCHES "^[0-9a-fA-F]+ [TtDdBbRrVvWwiu] (.+)$")
            list(APPEND found "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${var} "${found}" PARENT_SCOPE)
endfunction()
