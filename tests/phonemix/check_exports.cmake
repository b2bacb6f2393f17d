# The shared library must export its C interface and nothing else.
set(expected
    phonemix_default_params phonemix_default_rom phonemix_free phonemix_get_snap_pitch
    phonemix_mode phonemix_new phonemix_params_size phonemix_reg phonemix_request phonemix_run
    phonemix_run_until_request phonemix_set_snap_pitch phonemix_set_xck phonemix_skip
    phonemix_state phonemix_time phonemix_version phonemix_write pmx_fir_decimate pmx_onepole pmx_pcm16)
include(${CMAKE_CURRENT_LIST_DIR}/../checks.cmake)
exported_symbols(${NM} ${LIB} found)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "exports: ${found}")
