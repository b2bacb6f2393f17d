// Plain memory declared by the board (z180_map_memory): the core reads, writes and fetches such
// pages in host memory, charging the same wait states, while every other page still goes
// through the board's callbacks.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "board.h"

namespace {

constexpr uint32_t kPage = Z180_PAGE_BYTES;

// Logical 0x8000-0xFFFF lands on physical 0x10000 (page 0x10) and up: CBAR 0x80, CBR 0x08.
void map_upper_half_to_page_0x10(Board &b) {
    b.cpu->write_internal(CBAR, 0x80);
    b.cpu->write_internal(CBR, 0x08);
}

size_t accesses_in(const Board &b, uint32_t first, uint32_t end) {
    size_t n = 0;
    for (const MemAccess &a : b.mem_log) n += a.phys >= first && a.phys < end;
    return n;
}

// The same program on a board that declares nothing and on one that declares pages 0x10 and 0x11
// (logical 0x8000-0x9FFF) plain, under each wait-state setting: the same clocks step by step and
// the same registers, with the plain board's accesses to those pages in its host buffer only.
TEST(PlainMemory, ReadsAndWritesInPlaceWithTheSameClocks) {
    const std::vector<uint8_t> program = {
        0x3A, 0x10, 0x80,  // LD A,(0x8010)
        0x3C,              // INC A
        0x32, 0x20, 0x90,  // LD (0x9020),A
        0x2A, 0x10, 0x80,  // LD HL,(0x8010)
        0x22, 0x30, 0x90,  // LD (0x9030),HL
        0x31, 0x00, 0xA0,  // LD SP,0xA000
        0xE5,              // PUSH HL: 0x9FFE-0x9FFF
        0xD1,              // POP DE
    };
    for (int mwi = 0; mwi < 4; ++mwi) {
        SCOPED_TRACE(mwi);
        Board callbacks, plain;
        std::vector<uint8_t> host(2 * kPage, 0);
        host[0x10] = 0x41;
        host[0x11] = 0x52;
        callbacks.mem[0x10010] = 0x41;
        callbacks.mem[0x10011] = 0x52;
        for (Board *b : {&callbacks, &plain}) {
            b->load(0, program);
            b->waits(mwi, 0);
            map_upper_half_to_page_0x10(*b);
            b->trace = true;
        }
        ASSERT_EQ(z180_map_memory(plain.h, 0x10, 2, host.data(), 0), 0);
        for (size_t k = 0; k < 8; ++k) EXPECT_EQ(plain.step(), callbacks.step()) << "step " << k;
        EXPECT_EQ(plain.a(), 0x42);
        EXPECT_EQ(plain.cpu->hl, 0x5241u);
        EXPECT_EQ(plain.cpu->de, 0x5241u);
        EXPECT_EQ(plain.cpu->af, callbacks.cpu->af);
        EXPECT_EQ(host[0x1020], 0x42);
        EXPECT_EQ(host[0x1030], 0x41);
        EXPECT_EQ(host[0x1031], 0x52);
        EXPECT_EQ(host[0x1FFE], 0x41);
        EXPECT_EQ(callbacks.mem[0x11020], 0x42);
        EXPECT_EQ(plain.mem[0x11020], 0x00);  // the board's own array never saw the write
        EXPECT_EQ(accesses_in(plain, 0x10000, 0x12000), 0u);
        EXPECT_EQ(accesses_in(callbacks, 0x10000, 0x12000), 10u);
        // The program's own page was not declared: its fetches still reach mem_read.
        EXPECT_EQ(accesses_in(plain, 0, kPage), accesses_in(callbacks, 0, kPage));
    }
}

// Words whose two bytes lie in different pages: between two plain pages, from a plain page into
// one behind the callbacks and the other way round, for data, the stack and an operand fetch.
// The plain board ends with the same registers, clocks and bytes as the board that declares
// nothing, and its callbacks see just the bytes outside its plain pages.
TEST(PlainMemory, WordsAcrossPageBoundaries) {
    const std::vector<uint8_t> program = {
        0x2A, 0xFF, 0x8F,        // LD HL,(0x8FFF): plain page 0x10, then plain page 0x11
        0x22, 0xFF, 0x9F,        // LD (0x9FFF),HL: plain page 0x11, then page 0x12 (callbacks)
        0xED, 0x5B, 0xFF, 0x7F,  // LD DE,(0x7FFF): page 7 (callbacks), then plain page 0x10
        0x31, 0x01, 0x90,        // LD SP,0x9001
        0xD5,                    // PUSH DE: 0x8FFF and 0x9000
        0xC1,                    // POP BC
        0xC3, 0xFE, 0x9F,        // JP 0x9FFE
    };
    // At 0x9FFE: LD SP,nn with its operand in the last plain byte and the first callback byte,
    // the word LD (0x9FFF),HL stored there, then HALT.
    Board callbacks, plain;
    std::vector<uint8_t> host(2 * kPage, 0);
    const struct {
        uint32_t logical;
        uint8_t value;
    } bytes[] = {
        {0x8FFF, 0x34}, {0x9000, 0x12}, {0x7FFF, 0x78},
        {0x8000, 0x56}, {0x9FFE, 0x31}, {0xA001, 0x76},
    };
    for (Board *b : {&callbacks, &plain}) {
        b->load(0, program);
        map_upper_half_to_page_0x10(*b);
        b->trace = true;
    }
    for (const auto &x : bytes) {
        const uint32_t phys = x.logical >= 0x8000 ? x.logical + 0x8000 : x.logical;
        callbacks.mem[phys] = x.value;
        if (phys >= 0x10000 && phys < 0x12000)
            host[phys - 0x10000] = x.value;
        else
            plain.mem[phys] = x.value;
    }
    ASSERT_EQ(z180_map_memory(plain.h, 0x10, 2, host.data(), 0), 0);
    for (size_t k = 0; k < 9; ++k) EXPECT_EQ(plain.step(), callbacks.step()) << "step " << k;
    EXPECT_EQ(plain.cpu->hl, 0x1234u);
    EXPECT_EQ(plain.cpu->de, 0x5678u);
    EXPECT_EQ(plain.cpu->bc, 0x5678u);
    EXPECT_EQ(plain.cpu->sp, 0x1234u);
    EXPECT_EQ(plain.cpu->pc, callbacks.cpu->pc);
    EXPECT_EQ(z180_cycles(plain.h), z180_cycles(callbacks.h));
    EXPECT_EQ(host[0x1FFF], 0x34);
    EXPECT_EQ(plain.mem[0x12000], 0x12);
    EXPECT_EQ(callbacks.mem[0x12000], 0x12);
    EXPECT_EQ(host[0x0FFF], 0x78);  // PUSH DE put the low byte at 0x8FFF
    EXPECT_EQ(host[0x1000], 0x56);
    EXPECT_EQ(accesses_in(plain, 0x10000, 0x12000), 0u);
    EXPECT_EQ(accesses_in(plain, 0x12000, 0x13000),
              3u);  // the word's high byte, the operand's, HALT
}

// A page declared with its writes ignored is a ROM: reads see the host bytes, writes change
// nothing and reach no callback, and they cost their wait states all the same.
TEST(PlainMemory, WritesToARomPageAreDropped) {
    Board b;
    std::vector<uint8_t> rom(kPage, 0x77);
    b.load(0, {
                  0x3E, 0x99,        // LD A,0x99
                  0x32, 0x05, 0x80,  // LD (0x8005),A
                  0x3A, 0x05, 0x80,  // LD A,(0x8005)
              });
    map_upper_half_to_page_0x10(b);
    ASSERT_EQ(z180_map_memory(b.h, 0x10, 1, rom.data(), 1), 0);
    b.trace = true;
    b.step();
    EXPECT_EQ(b.step(), 13 + 4 * 3);
    EXPECT_EQ(b.step(), 12 + 4 * 3);
    EXPECT_EQ(b.a(), 0x77);
    EXPECT_EQ(rom[5], 0x77);
    EXPECT_EQ(accesses_in(b, 0x10000, 0x11000), 0u);
}

// Opcode fetches come from a plain page too, except while an INT0 acknowledge in mode 0 puts the
// instruction on the data bus: its bytes come from int_ack even when PC points into a plain page.
TEST(PlainMemory, FetchesFromAPlainPageButNotDuringAnAcknowledge) {
    Board b;
    std::vector<uint8_t> code(kPage, 0x00);
    code[0] = 0x3E;  // 0x8000: LD A,0x5A
    code[1] = 0x5A;
    code[2] = 0xFB;  // EI
    code[3] = 0x00;  // NOP
    code[4] = 0x00;
    b.load(0, {0xC3, 0x00, 0x80});                    // JP 0x8000
    b.load(0x10000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // what the callbacks would give instead
    b.load(0x0038, {0x06, 0x11});                     // 0x0038: LD B,0x11 (RST 38H lands here)
    map_upper_half_to_page_0x10(b);
    ASSERT_EQ(z180_map_memory(b.h, 0x10, 1, code.data(), 0), 0);
    b.step();
    b.trace = true;
    b.step();
    EXPECT_EQ(b.a(), 0x5A);
    EXPECT_EQ(accesses_in(b, 0x10000, 0x11000), 0u);
    b.step();              // EI
    b.step();              // NOP, during which interrupts become enabled
    b.ack_bytes = {0xFF};  // RST 38H from the bus
    z180_set_line(b.h, Z180_INT0, 1);
    b.step();
    EXPECT_EQ(b.ack_indices.size(), 1u);
    EXPECT_EQ(b.cpu->pc, 0x0038u);
    EXPECT_EQ(b.cpu->sp, 0xFFFEu);
    z180_set_line(b.h, Z180_INT0, 0);
    b.step();
    EXPECT_EQ(b.cpu->bc >> 8, 0x11u);
}

// Pages handed back (base null) and pages never declared use the callbacks; a range outside
// physical memory is refused and changes nothing; the declaration outlives a reset.
TEST(PlainMemory, HandingBackRefusingAndReset) {
    Board b;
    std::vector<uint8_t> host(kPage, 0x33);
    b.load(0, {0x3A, 0x00, 0x80});  // LD A,(0x8000)
    b.mem[0x10000] = 0x44;
    ASSERT_EQ(z180_map_memory(b.h, 0x10, 1, host.data(), 0), 0);
    EXPECT_EQ(z180_map_memory(b.h, 0xFF, 2, nullptr, 0), -1);
    EXPECT_EQ(z180_map_memory(b.h, 0x101, 0, nullptr, 0), -1);
    EXPECT_EQ(z180_map_memory(b.h, Z180_PAGES, 0, nullptr, 0), 0);

    const auto read_after_reset = [&b]() {
        z180_reset(b.h);
        map_upper_half_to_page_0x10(b);
        b.step();
        return b.a();
    };
    EXPECT_EQ(read_after_reset(), 0x33);
    ASSERT_EQ(z180_map_memory(b.h, 0x10, 1, nullptr, 0), 0);
    EXPECT_EQ(read_after_reset(), 0x44);
}

// The DMA reaches plain pages in place as well, with the callbacks for the rest: a copy from a
// plain page to an undeclared one and on into a ROM page, which keeps its bytes.
TEST(PlainMemory, DmaTransfersUseThePlainPages) {
    Board b;
    std::vector<uint8_t> ram(kPage, 0), rom(kPage, 0xEE);
    for (int k = 0; k < 4; ++k) ram[0x100 + k] = static_cast<uint8_t>(0xA0 + k);
    ASSERT_EQ(z180_map_memory(b.h, 0x20, 1, ram.data(), 0), 0);
    ASSERT_EQ(z180_map_memory(b.h, 0x30, 1, rom.data(), 1), 0);
    const auto copy = [&b](uint32_t from, uint32_t to, uint16_t count) {
        const uint32_t regs[] = {from, to};
        const uint8_t first[] = {SAR0L, DAR0L};
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < 3; ++k)
                b.cpu->write_internal(static_cast<uint8_t>(first[r] + k),
                                      static_cast<uint8_t>(regs[r] >> (8 * k)));
        b.cpu->write_internal(BCR0L, static_cast<uint8_t>(count));
        b.cpu->write_internal(BCR0H, static_cast<uint8_t>(count >> 8));
        b.cpu->write_internal(DMODE, DMODE_MMOD);  // burst, memory to memory, both incrementing
        b.cpu->write_internal(DSTAT, DSTAT_DE0 | DSTAT_DWE1);  // DE0 with /DWE0 low: sets DME
        b.step();
    };
    b.trace = true;
    copy(0x20100, 0x40000, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b.mem[0x40000 + k], 0xA0 + k);
    EXPECT_EQ(accesses_in(b, 0x20000, 0x21000), 0u);
    EXPECT_EQ(accesses_in(b, 0x40000, 0x41000), 4u);
    copy(0x40000, 0x30000, 4);
    EXPECT_EQ(rom[0], 0xEE);
    EXPECT_EQ(accesses_in(b, 0x30000, 0x31000), 0u);
}

}  // namespace
