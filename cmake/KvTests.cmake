# The test targets' common form, so that each test folder lists only what its tests are made of.
#
# kv_gtest(<name> SOURCES <file>... LIBS <target>... [DEFINITIONS <def>...] [DEPENDS <target>...]
#          [TIMEOUT <seconds>])
#   A GoogleTest program linked with gtest_main, its cases registered with CTest one by one.
#   DEPENDS names what the tests start or read at run time (programs, firmware images), so that
#   it is built first; TIMEOUT is each case's limit.
#
# kv_c_api_test(<name> SOURCES <file.c>... LIBS <target>... [DEFINITIONS <def>...]
#               [DEPENDS <target>...])
#   A strict C99 program (no extensions, -pedantic) against a library's public header, run as
#   one test that fails when the program does. It finds tests/c_check.h.
#
# kv_exports_test(<name> <library>)
#   Runs the folder's check_exports.cmake on the library's dynamic symbol table (NM and LIB);
#   left out where nm is missing.

function(_kv_test_target_extras name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEFINITIONS;DEPENDS")
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
endfunction()

function(kv_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBS;DEFINITIONS;DEPENDS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gtest_main)
  _kv_test_target_extras(${name} DEFINITIONS ${arg_DEFINITIONS} DEPENDS ${arg_DEPENDS})
  if(arg_TIMEOUT)
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${arg_TIMEOUT})
  else()
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

function(kv_c_api_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_compile_options(${name} PRIVATE -pedantic)
  _kv_test_target_extras(${name} DEFINITIONS ${arg_DEFINITIONS} DEPENDS ${arg_DEPENDS})
  add_test(NAME ${name} COMMAND ${name})
endfunction()

find_program(KV_NM NAMES nm)

function(kv_exports_test name library)
  if(KV_NM)
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -DNM=${KV_NM} -DLIB=$<TARGET_FILE:${library}>
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.cmake)
  endif()
endfunction()
