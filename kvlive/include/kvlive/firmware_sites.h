// Firmware identity check: the five byte patterns ("sites") by which a ROM image is recognised
// as the device's firmware. Each must occur exactly once in the bytes read from the image; site
// 4 exists in two builds of the firmware and is accepted in either form.
//
// Used by machine_create and by the image builder, so that an image that builds also loads.
#pragma once

#include <cstdint>

struct Machine;

struct FirmwareSite {
    const char *pattern;
    const char *alternate;  // searched when `pattern` is not found exactly once; may be null
};

constexpr int kFirmwareSiteCount = 5;
extern const FirmwareSite kFirmwareSites[kFirmwareSiteCount];

// Number of start positions in rom[0..n) where `pattern` matches.
uint32_t count_site_matches(const uint8_t *rom, uint32_t n, const char *pattern);
// True when site `index` (0-4) is found in the first n bytes of m->rom.
bool firmware_site_found(const Machine *m, int index, uint32_t n);
