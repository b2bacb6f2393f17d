// A small board for processor tests: 1 MB of flat memory, I/O ports that answer from a table and
// record every access, and an optional scripted interrupt-acknowledge byte stream.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "z180/cpu.h"
#include "z180/z180.h"

// Hosts a processor for tests and records what it does to its surroundings. The Board constructor
// fills a Z180Config with callbacks that get the board back through the user pointer, then creates
// the handle. A test loads bytes and sets the tables, calls step(), and compares the logs, which
// grow until the test clears them.
struct IoAccess {
    bool write;
    uint16_t port;
    uint8_t value;
};

struct MemAccess {
    bool write;
    // The address as the processor gave it, before it is masked to 20 bits.
    uint32_t phys;
    uint8_t value;
};

class Board {
public:
    Board() {
        mem.assign(1u << 20, 0);
        // One entry for each 16-bit port, so the callbacks need no bounds check; ports a test
        // leaves alone read 0xFF.
        io_value.assign(65536, 0xFF);
        Z180Config c{};
        c.user = this;
        c.mem_read = [](void *u, uint32_t a) -> uint8_t {
            Board *b = static_cast<Board *>(u);
            if (b->trace) b->mem_log.push_back({false, a, b->mem[a & 0xFFFFF]});
            return b->mem[a & 0xFFFFF];
        };
        c.mem_write = [](void *u, uint32_t a, uint8_t v) {
            Board *b = static_cast<Board *>(u);
            if (b->trace) b->mem_log.push_back({true, a, v});
            b->mem[a & 0xFFFFF] = v;
        };
        c.io_read = [](void *u, uint16_t p) -> uint8_t {
            Board *b = static_cast<Board *>(u);
            b->io_log.push_back({false, p, b->io_value[p]});
            return b->io_value[p];
        };
        c.io_write = [](void *u, uint16_t p, uint8_t v) {
            Board *b = static_cast<Board *>(u);
            // The table is left unchanged, so a later read of the port still gives the scripted
            // value.
            b->io_log.push_back({true, p, v});
        };
        c.int_ack = [](void *u, int, int index) -> int {
            Board *b = static_cast<Board *>(u);
            // Logged before the range check, so requests past the script's end are recorded too.
            b->ack_indices.push_back(index);
            if (index < 0 || static_cast<size_t>(index) >= b->ack_bytes.size()) return -1;
            return b->ack_bytes[static_cast<size_t>(index)];
        };
        c.on_step = [](void *u, uint16_t pc) { static_cast<Board *>(u)->step_pcs.push_back(pc); };
        h = z180_create(&c);
        cpu = h->processor;
    }
    ~Board() { z180_free(h); }
    // The handle holds this object's address and the destructor frees it, so a copy would share
    // both.
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Bytes at a logical address (identity-mapped after reset).
    void load(uint32_t at, std::initializer_list<uint8_t> bytes) {
        // Bypasses the callbacks, so nothing is logged; addresses wrap, and a second byte loaded
        // from 0xFFFFF lands at 0.
        for (uint8_t b : bytes) mem[at++ & 0xFFFFF] = b;
    }
    void load(uint32_t at, const std::vector<uint8_t> &bytes) {
        for (uint8_t b : bytes) mem[at++ & 0xFFFFF] = b;
    }
    // Sets DCNTL directly: memory wait states and the I/O wait code.
    void waits(int mwi, int iwi) {
        cpu->write_internal(
            DCNTL, static_cast<uint8_t>((mwi << DCNTL_MWI_SHIFT) | (iwi << DCNTL_IWI_SHIFT)));
    }

    int32_t step() { return z180_step(h); }
    uint8_t a() const { return static_cast<uint8_t>(cpu->af >> 8); }
    uint8_t f() const { return static_cast<uint8_t>(cpu->af); }
    // Bit 7 comes from r7 and the rest from r: r7 = 0x80 with r = 0x03 gives 0x83.
    uint8_t r_visible() const { return static_cast<uint8_t>((cpu->r7 & 0x80) | (cpu->r & 0x7F)); }

    std::vector<uint8_t> mem;
    std::vector<uint8_t> io_value;
    std::vector<IoAccess> io_log;
    std::vector<MemAccess> mem_log;
    // Gates mem_log only; I/O accesses are logged regardless.
    bool trace = false;
    std::vector<int> ack_bytes;  // answers of int_ack by index; beyond the end: none
    std::vector<int> ack_indices;
    std::vector<uint16_t> step_pcs;
    Z180Handle *h = nullptr;
    // Points into what h owns, so it is valid only until h is freed.
    Z8S180Cpu *cpu = nullptr;
};
