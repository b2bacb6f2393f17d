#include "z180/timers.h"

void PrtTimers::reset() { uint16_t r0 = rldr[0], r1 = rldr[1]; *this = PrtTimers{}; rldr[0] = r0; rldr[1] = r1; }
void PrtTimers::advance(uint32_t) {}
void PrtTimers::tick() {}
uint8_t PrtTimers::read(uint8_t) { return 0xFF; }
void PrtTimers::write(uint8_t, uint8_t) {}
