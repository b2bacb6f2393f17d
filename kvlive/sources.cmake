# The device model's sources (kv_live's main.cpp apart), shared by the native build and the
# web build.
set(KVDEVICE_SOURCES
  bus.cpp
  firmware_sites.cpp
  flash_chip.cpp
  machine.cpp
  protocol.cpp
  serial_keys.cpp
  speech.cpp
  state_file.cpp
)
