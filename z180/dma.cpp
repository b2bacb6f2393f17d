#include "z180/dma.h"

void DmaController::reset() { dstat = 0x30; dmode = 0; iar1b = 0; }
int32_t DmaController::service0(int32_t, Z180Handle *, int, uint8_t &) { return 0; }
uint8_t DmaController::read(uint8_t) const { return 0xFF; }
void DmaController::write(uint8_t, uint8_t) {}
