# The processor core's sources, shared by the native build and the web build.
set(Z180_SOURCES
  asci.cpp
  bus.cpp
  clock_tables.cpp
  cpu.cpp
  dma.cpp
  flag_tables.cpp
  interrupts.cpp
  opcode_map.cpp
  timers.cpp
)
