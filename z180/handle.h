// The handle behind the core's opaque pointer: a copy of the board's configuration, the
// processor object and the clock and step totals. Internal to the core; the on-chip units
// reach the board's callbacks through it.
#pragma once

#include "z180/z180.h"

class Z8S180Cpu;

struct Z180Handle {
    Z180Config config;
    Z8S180Cpu *processor;
    uint64_t cycles;
    uint64_t steps;
    uint32_t step_pc;
    uint32_t line[4];  // last levels given to z180_set_line (INT0, INT1, INT2, NMI); survive reset
    uint32_t spare;
};
