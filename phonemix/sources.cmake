# The speech model's sources, shared by the native build and the web build.
set(PHONEMIX_SOURCES
  api.cpp
  decimator.cpp
  defaults.cpp
  engine.cpp
  fir_kernels.cpp
  resonator.cpp
  run.cpp
  sequencer.cpp
  sources.cpp
)
