# The shared library must export its C interface and nothing else.
set(expected
    phonemix_default_params phonemix_default_rom phonemix_free phonemix_get_snap_pitch
    phonemix_mode phonemix_new phonemix_params_size phonemix_reg phonemix_request phonemix_run
    phonemix_run_until_request phonemix_set_snap_pitch phonemix_set_xck phonemix_skip
    phonemix_state phonemix_time phonemix_version phonemix_write pmx_fir_decimate pmx_onepole pmx_pcm16)
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line IN LISTS lines)
    # "address type name"; only code and data symbols count (the linker adds none of its own
    # to a shared library's dynamic table besides these).
    if(line MATCHES "^[0-9a-fA-F]+ [TtDdBbRrVvWwiu] (.+)$")
        list(APPEND found "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "exports: ${found}")
