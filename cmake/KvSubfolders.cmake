# kv_add_subfolders(): adds every folder below the current source folder that has a
# CMakeLists.txt, so that a new component's tests, benchmarks or host program need no edit here.
function(kv_add_subfolders)
  file(GLOB _dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_d IN LISTS _dirs)
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
