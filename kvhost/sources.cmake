# The host core's sources, shared by the native build and the web build. KVHOST_PROCESS_LINK
# chooses the link to a kv_live child process or the stub that refuses it.
set(KVHOST_SOURCES session.cpp link_in_process.cpp)
if(KVHOST_PROCESS_LINK)
  list(APPEND KVHOST_SOURCES link_process.cpp kvlive_client.cpp child_process.cpp)
else()
  list(APPEND KVHOST_SOURCES link_no_process.cpp)
endif()
