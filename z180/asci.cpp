#include "z180/asci.h"

void AsciChannel::reset() {}
void AsciChannel::advance(uint64_t) {}
void AsciChannel::catch_up(uint64_t) {}
bool AsciChannel::request() const { return false; }
uint8_t AsciChannel::read(AsciReg) { return 0xFF; }
void AsciChannel::write(AsciReg, uint8_t) {}
