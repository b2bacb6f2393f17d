// The two-digit hexadecimal fields of the line protocol and of the firmware site patterns.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdio>

// Converts the field at `text` exactly as scanf's "%2x" would (white space skipped without
// counting toward the width, then at most two characters of an optionally signed hexadecimal
// number), but never looks past `length` characters, so it is safe at the end of a buffer and
// costs O(1) however long the rest of the line is. Returns false when no number is there.
inline bool scan_hex2(const char *text, size_t length, unsigned *value) {
    size_t i = 0;
    while (i < length && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= length) return false;
    // The width bounds what the conversion can consume, so these two characters decide it.
    char field[3] = {text[i], i + 1 < length ? text[i + 1] : '\0', '\0'};
    return std::sscanf(field, "%2x", value) == 1;
}
