// The device model through the Machine's own functions and the bus callbacks it gives the
// core, without running any firmware.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "kvlive/bus.h"
#include "kvlive/machine.h"
#include "kvlive/state_file.h"
#include "support.h"

namespace {

class MachineTest : public ::testing::Test {
protected:
    void TearDown() override { machine_free(m); }

    Machine *create(const char *state = nullptr, double phon_ms = 70.0) {
        m = machine_create(firmware("kvt_count").c_str(), state, phon_ms, nullptr, nullptr, 0,
                           message, sizeof message);
        return m;
    }

    uint8_t read(uint32_t phys) { return bus::mem_read(m, phys); }
    void write(uint32_t phys, uint8_t v) { bus::mem_write(m, phys, v); }
    std::vector<EventRecord> events() {
        const EventRecord *first;
        int n = machine_events(m, &first);
        return std::vector<EventRecord>(first, first + n);
    }

    Machine *m = nullptr;
    char message[256] = "";
    ScratchDir dir;
};

// --- state file ------------------------------------------------------------------------------

TEST(StateFileForm, OnlyTheFourSizes) {
    struct {
        uint64_t size;
        bool ok;
        uint32_t flash;
        bool clock;
    } cases[] = {
        {0xC0000, true, 0x80000, false},
        {0xC0040, true, 0x80000, true},
        {0x240000, true, 0x200000, false},
        {0x240040, true, 0x200000, true},
        {0, false, 0, false},
        {0x40000, false, 0, false},
        {0xBFFFF, false, 0, false},
        {0xC0001, false, 0, false},
        {0xC003F, false, 0, false},
        {0xC0041, false, 0, false},
        {0x240001, false, 0, false},
        {0x240080, false, 0, false},
    };
    for (const auto &c : cases) {
        StateFile form{};
        ASSERT_EQ(state_file_form(c.size, &form), c.ok) << std::hex << c.size;
        if (c.ok) {
            EXPECT_EQ(form.flash_bytes, c.flash);
            EXPECT_EQ(form.has_clock, c.clock);
        }
    }
}

// A state image whose every byte tells where it came from.
std::vector<uint8_t> state_image(uint32_t flash_bytes, const char *trailer) {
    std::vector<uint8_t> s(kStateRamBytes + flash_bytes);
    for (uint32_t i = 0; i < kStateRamBytes; ++i) s[i] = static_cast<uint8_t>(i * 7 + 1);
    for (uint32_t i = 0; i < flash_bytes; ++i)
        s[kStateRamBytes + i] = static_cast<uint8_t>((i >> 8) ^ i ^ 0x5A);
    if (trailer) {
        std::string t(trailer);
        t.resize(kClockRecordBytes, '\x01');
        s.insert(s.end(), t.begin(), t.end());
    }
    return s;
}

TEST_F(MachineTest, StateFileFillsRamAndFlash) {
    struct {
        const char *name;
        uint32_t flash_bytes;
        const char *trailer;
    } cases[] = {
        {"512K", 0x80000, nullptr},
        {"512K+clock", 0x80000, "KVCLOCK1"},
        {"2M", 0x200000, nullptr},
        {"2M+foreign trailer", 0x200000, "NOTACLOCK"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = state_image(c.flash_bytes, c.trailer);
        std::string path = dir.write("state.bin", image);
        ASSERT_NE(create(path.c_str()), nullptr) << message;
        for (uint32_t a : {0u, 1u, 0x1234u, 0x3FFFFu})
            ASSERT_EQ(read(0x40000 + a), image[a]) << std::hex << a;
        // Behind the window the RAM is not part of the state: zero in every case.
        for (uint32_t a : {0x80000u, 0xC0000u, 0xFFFFFu}) ASSERT_EQ(read(a), 0x00);
        for (uint8_t bank = 0; bank < 4; ++bank) {
            bus::io_write(m, 0xE0, static_cast<uint8_t>(0x08 | bank));
            for (uint32_t a : {0u, 0x2345u, 0x7FFFFu}) {
                uint32_t offset = bank * 0x80000u + a;
                uint8_t expect = offset < c.flash_bytes ? image[kStateRamBytes + offset] : 0xFF;
                ASSERT_EQ(read(0x80000 + a), expect)
                    << "bank " << int(bank) << std::hex << " +" << a;
            }
        }
        machine_free(m);
        m = nullptr;
    }
}

TEST_F(MachineTest, WithoutStateRamIsZeroAndFlashErased) {
    ASSERT_NE(create(), nullptr) << message;
    EXPECT_EQ(read(0x40000), 0x00);
    EXPECT_EQ(read(0x7FFFF), 0x00);
    bus::io_write(m, 0xE0, 0x0B);
    EXPECT_EQ(read(0x80000), 0xFF);
}

TEST_F(MachineTest, BadStateFileIsRefused) {
    std::vector<uint8_t> image = state_image(0x80000, nullptr);
    image.push_back(0);
    std::string odd = dir.write("odd.bin", image);
    std::string folder = dir.path("");
    // A file of the wrong size is told the sizes a state file has; one that cannot be read
    // at all only that.
    const std::string sizes =
        ": it is 786433 bytes, and a state file is 786432, 786496, 2359296 or 2359360 bytes";
    const std::pair<std::string, std::string> cases[] = {
        {odd, "cannot read state " + odd + sizes},
        {folder, "cannot read state " + folder},
        {dir.path("missing.bin"), "cannot read state " + dir.path("missing.bin")},
    };
    for (const auto &[path, expected] : cases) {
        EXPECT_EQ(create(path.c_str()), nullptr);
        EXPECT_EQ(std::string(message), expected);
    }
}

// --- memory map ------------------------------------------------------------------------------

TEST_F(MachineTest, RomReadsFirmwareAndIgnoresWrites) {
    ASSERT_NE(create(), nullptr) << message;
    std::vector<uint8_t> image = read_file(firmware("kvt_count"));
    uint32_t n = static_cast<uint32_t>(image.size() - kFirmwareOffset);
    EXPECT_EQ(read(0), image[kFirmwareOffset]);
    EXPECT_EQ(read(n - 1), image[kFirmwareOffset + n - 1]);
    EXPECT_EQ(read(n), 0xFF);  // past the file: still erased
    EXPECT_EQ(read(0x3FFFF), 0xFF);
    write(0, 0x00);
    write(0x3FFFF, 0x00);
    EXPECT_EQ(read(0), image[kFirmwareOffset]);
    EXPECT_EQ(read(0x3FFFF), 0xFF);
    // Only 20 address bits reach the board.
    EXPECT_EQ(read(0xFFF00000u), image[kFirmwareOffset]);
}

TEST_F(MachineTest, RamAndWindowDecoding) {
    ASSERT_NE(create(), nullptr) << message;
    write(0x40000, 0x11);
    write(0x7FFFF, 0x22);
    write(0x180000, 0x33);  // wraps to physical 0x80000
    EXPECT_EQ(read(0x40000), 0x11);
    EXPECT_EQ(read(0x7FFFF), 0x22);
    EXPECT_EQ(read(0x80000), 0x33);

    m->flash.data[0] = 0xA0;
    m->flash.data[0x180000] = 0xA3;
    m->flash.data[0x7FFFF] = 0xB0;
    struct {
        uint8_t ctl;
        uint32_t phys;
        uint8_t expect;
    } cases[] = {
        {0x08, 0x80000, 0xA0},  // bank 0
        {0x0B, 0x80000, 0xA3},  // bank 3
        {0x08, 0xFFFFF, 0xB0},  // the window's last byte
        {0x03, 0x80000, 0x33},  // bank bits alone: window off, RAM
        {0xFC, 0x80000, 0xA0},  // bits 7-4 and 2 do nothing
        {0x08, 0x7FFFF, 0x22},  // below the window: RAM whatever port 0xE0 says
    };
    for (const auto &c : cases) {
        bus::io_write(m, 0x00E0, c.ctl);
        EXPECT_EQ(read(c.phys), c.expect) << std::hex << "ctl " << int(c.ctl) << " at " << c.phys;
    }
    // The RAM behind the window keeps what was written while the window was off.
    bus::io_write(m, 0xE0, 0x08);
    write(0x80000, 0x00);
    bus::io_write(m, 0xE0, 0x00);
    EXPECT_EQ(read(0x80000), 0x33);
    EXPECT_EQ(m->flash.data[0], 0xA0);
}

// Program a byte in each bank, unlocking through that bank's own window addresses or through
// their aliases higher up in the window.
TEST_F(MachineTest, FlashCommandsThroughEveryBankAndAlias) {
    ASSERT_NE(create(), nullptr) << message;
    const uint32_t aliases[][2] = {{0x85555, 0x82AAA}, {0xFD555, 0xAAAAA}, {0x8D555, 0xF2AAA}};
    uint32_t cell = 0x80100;
    for (uint8_t bank = 0; bank < 4; ++bank) {
        for (const auto &alias : aliases) {
            bus::io_write(m, 0x12E0, static_cast<uint8_t>(0x08 | bank));
            write(alias[0], 0xAA);
            write(alias[1], 0x55);
            write(alias[0], 0xA0);
            write(cell, static_cast<uint8_t>(0x40 | bank));
            EXPECT_EQ(m->flash.data[bank * 0x80000u + (cell - 0x80000)], 0x40 | bank)
                << "bank " << int(bank) << std::hex << " unlocked at " << alias[0];
            EXPECT_EQ(read(cell), 0x40 | bank);
            cell += 1;
        }
    }
    // Sector erase through bank 2 clears that bank's 64 KB sector and nothing else.
    bus::io_write(m, 0xE0, 0x0A);
    write(0x85555, 0xAA);
    write(0x82AAA, 0x55);
    write(0x85555, 0x80);
    write(0x85555, 0xAA);
    write(0x82AAA, 0x55);
    write(0x80123, 0x30);
    EXPECT_EQ(m->flash.data[0x100106], 0xFF);
    EXPECT_EQ(m->flash.data[0x180109], 0x43);
    EXPECT_EQ(m->flash.data[0x080103], 0x41);
    EXPECT_EQ(m->flash.data[0x000100], 0x40);
    // Identification codes through the window of bank 1.
    bus::io_write(m, 0xE0, 0x09);
    write(0x85555, 0xAA);
    write(0x82AAA, 0x55);
    write(0x85555, 0x90);
    EXPECT_EQ(read(0x80000), 0x01);
    EXPECT_EQ(read(0x80001), 0xAD);
    EXPECT_EQ(read(0x80002), 0x00);
    EXPECT_EQ(read(0xFFFFD), 0xAD);
}

// --- ports ----------------------------------------------------------------------------------

TEST_F(MachineTest, PortMap) {
    ASSERT_NE(create(), nullptr) << message;
    for (uint16_t port : {0x00, 0x3F, 0x41, 0xBF, 0xC5, 0xDF, 0xE0, 0xE1, 0xFF, 0x12E0})
        EXPECT_EQ(bus::io_read(m, port), 0xFF) << std::hex << port;
    EXPECT_EQ(bus::io_read(m, 0x40), 0x00);  // no chord pending
    EXPECT_EQ(bus::io_read(m, 0x1240), 0x00);
    for (uint16_t port : {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0x55C4})
        EXPECT_EQ(bus::io_read(m, port), 0x80) << std::hex << port;  // ready at power-up

    bus::io_write(m, 0x34E0, 0x0B);
    EXPECT_EQ(m->flash_ctl, 0x0B);
    for (uint16_t port : {0xBF, 0xC5, 0x40, 0x00}) bus::io_write(m, port, 0x99);
    EXPECT_TRUE(events().empty());
    bus::io_write(m, 0x12C2, 0x7E);
    bus::io_write(m, 0xC4, 0x01);
    std::vector<EventRecord> ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, 'W');
    EXPECT_EQ(ev[0].a, 2);
    EXPECT_EQ(ev[0].b, 0x7E);
    EXPECT_EQ(ev[1].a, 4);
    EXPECT_EQ(bus::serial_dcd(m, 0), 1);
    EXPECT_EQ(bus::serial_dcd(m, 1), 0);
}

// --- events ----------------------------------------------------------------------------------

TEST_F(MachineTest, EventArrayGrowsGeometricallyAndIsReused) {
    ASSERT_NE(create(), nullptr) << message;
    EXPECT_EQ(m->event_capacity, 0);
    const struct {
        int count;
        int capacity;
    } steps[] = {{1, 256}, {256, 256}, {257, 512}, {1025, 2048}};
    int pushed = 0;
    for (const auto &s : steps) {
        for (; pushed < s.count; ++pushed)
            push_event(m, 'W', static_cast<uint8_t>(pushed % 5), static_cast<uint8_t>(pushed));
        EXPECT_EQ(m->event_capacity, s.capacity) << s.count;
    }
    std::vector<EventRecord> ev = events();
    ASSERT_EQ(ev.size(), 1025u);
    for (int i = 0; i < 1025; ++i) {
        ASSERT_EQ(ev[i].a, i % 5);
        ASSERT_EQ(ev[i].b, static_cast<uint8_t>(i));
    }
    const EventRecord *array = m->events;
    machine_clear_events(m);
    EXPECT_TRUE(events().empty());
    for (int i = 0; i < 2048; ++i) push_event(m, 'T', 1, 0);
    EXPECT_EQ(m->events, array);
    EXPECT_EQ(m->event_capacity, 2048);
}

// --- speech chip -----------------------------------------------------------------------------

TEST(SpeechPhonemeCycles, PhonemeTimeToClocks) {
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double ms;
        uint64_t clocks;
        bool saturated;
    } cases[] = {
        {70.0, 430080, false},     {10.0, 61440, false},     {0.0, 0, false},
        {0.1, 614, false},  // 614.4, truncated
        {-5.0, 0, false},          {std::nan(""), 0, false}, {1e300, ~uint64_t{0}, true},
        {inf, ~uint64_t{0}, true},
    };
    for (const auto &c : cases) {
        bool saturated = false;
        EXPECT_EQ(speech_phoneme_cycles(c.ms, 6144000.0, &saturated), c.clocks) << c.ms;
        EXPECT_EQ(saturated, c.saturated) << c.ms;
    }
}

TEST_F(MachineTest, SpeechRegisterRules) {
    ASSERT_NE(create(nullptr, 10.0), nullptr) << message;
    bus::io_write(m, 0xC0, 0xC5);  // CTL clear: a phoneme
    EXPECT_EQ(m->speech_ready, 0u);
    EXPECT_EQ(m->speech_mode, 0u);
    EXPECT_EQ(m->speech_deadline, 61440u);
    EXPECT_EQ(bus::io_read(m, 0xC2), 0x00);
    bus::io_write(m, 0xC3, 0x80);  // CTL
    bus::io_write(m, 0xC0, 0xC5);  // mode 3, the chip stays busy
    EXPECT_EQ(m->speech_mode, 3u);
    EXPECT_EQ(m->speech_ready, 0u);
    bus::io_write(m, 0xC3, 0x7F);  // CTL off again
    bus::io_write(m, 0xC1, 0xFF);
    EXPECT_EQ(m->speech_mode, 3u);
    EXPECT_EQ(events().size(), 5u);  // every write is an event, CTL or not

    machine_set_speech_ready(m, 7);
    EXPECT_EQ(bus::io_read(m, 0xC0), 0x80);
    machine_set_speech_ready(m, 0);
    EXPECT_EQ(bus::io_read(m, 0xC0), 0x00);

    machine_go_live(m);
    EXPECT_EQ(m->live, 1u);
    bus::io_write(m, 0xC0, 0x05);
    EXPECT_EQ(m->speech_deadline, ~uint64_t{0});
    bus::on_step(m, 0);
    EXPECT_EQ(m->speech_ready, 0u);
}

TEST_F(MachineTest, PhonemeOfEndlessTimeNeverEnds) {
    ASSERT_NE(create(nullptr, 1e300), nullptr) << message;
    bus::io_write(m, 0xC0, 0x05);
    bus::on_step(m, 0);
    EXPECT_EQ(m->speech_ready, 0u);
    EXPECT_EQ(m->speech_deadline, ~uint64_t{0});
}

// --- keys and serial line ---------------------------------------------------------------------

TEST_F(MachineTest, KeyScheduleIsCappedAtSixtyFour) {
    std::vector<uint64_t> instr(100, 5);
    std::vector<uint8_t> chord(100, 1);
    m = machine_create(firmware("kvt_count").c_str(), nullptr, 70.0, instr.data(), chord.data(),
                       100, message, sizeof message);
    ASSERT_NE(m, nullptr) << message;
    EXPECT_EQ(m->key_count, 64);
}

TEST_F(MachineTest, ChordReadsOnce) {
    const uint64_t instr[] = {0, 0};
    const uint8_t chord[] = {0x41, 0x42};
    m = machine_create(firmware("kvt_count").c_str(), nullptr, 70.0, instr, chord, 2, message,
                       sizeof message);
    ASSERT_NE(m, nullptr) << message;
    bus::on_step(m, 0);  // both due: only the first is delivered in this step
    EXPECT_EQ(m->key_next, 1);
    EXPECT_EQ(bus::io_read(m, 0x40), 0x41);
    EXPECT_EQ(bus::io_read(m, 0x40), 0x00);
    bus::on_step(m, 0);
    bus::on_step(m, 0);
    EXPECT_EQ(bus::io_read(m, 0x40), 0x42);
    EXPECT_EQ(bus::io_read(m, 0x40), 0x00);
}

// An entry added while the machine runs, due at once, comes in the next step: the core is told
// that the step hook is needed again, however long it has been told that it is not.
TEST_F(MachineTest, KeyAddedWhileRunningComesAtTheNextStep) {
    ASSERT_NE(create(), nullptr) << message;
    machine_run_cycles(m, 50000);
    EXPECT_EQ(m->key_next, 0);
    for (int k = 0; k < kMaxKeys; ++k) {
        const uint64_t now = z180_steps(m->core);
        ASSERT_TRUE(machine_press_key(m, static_cast<uint8_t>(0x40 + k)));
        z180_run(m->core, 1);
        EXPECT_EQ(z180_steps(m->core), now + 1);
        EXPECT_EQ(m->key_next, 1);  // delivered entries give their room to the next press
        EXPECT_EQ(bus::io_read(m, kPortChord), 0x40 + k);
        machine_run_cycles(m, 1000);
    }
    // Presses that wait take room until the schedule is full.
    for (int k = 0; k < kMaxKeys; ++k) ASSERT_TRUE(machine_press_key(m, 0x01));
    EXPECT_FALSE(machine_press_key(m, 0x7F));
    EXPECT_EQ(m->key_count, kMaxKeys);
}

std::vector<int> drain(Machine *m, int channel, int limit) {
    std::vector<int> got;
    for (int v; (int)got.size() < limit && (v = bus::serial_rx(m, channel)) >= 0;) got.push_back(v);
    return got;
}

TEST_F(MachineTest, SerialInputGatesAndPriorities) {
    ASSERT_NE(create(), nullptr) << message;
    const uint8_t bytes[] = {0x41, 0x42, 0x43};
    machine_queue_serial(m, bytes, 3);
    machine_set_serial_byte(m, 0x155);
    EXPECT_EQ(bus::serial_rx(m, 0), -1);  // nothing before live mode
    machine_go_live(m);
    EXPECT_EQ(bus::serial_rx(m, 1), -1);    // channel 1 is not connected
    EXPECT_EQ(bus::serial_rx(m, 0), 0x55);  // the U byte goes first
    EXPECT_EQ(bus::serial_rx(m, 0), 0x41);

    bus::serial_tx(m, 0, 0x13);  // XOFF
    EXPECT_EQ(bus::serial_rx(m, 0), -1);
    machine_set_serial_byte(m, 0x66);
    EXPECT_EQ(bus::serial_rx(m, 0), 0x66);  // a U byte passes XOFF
    EXPECT_EQ(bus::serial_rx(m, 0), -1);
    bus::serial_tx(m, 1, 0x11);  // XON on channel 1 means nothing
    EXPECT_EQ(bus::serial_rx(m, 0), -1);
    bus::serial_tx(m, 0, 0x11);
    EXPECT_EQ(drain(m, 0, 10), (std::vector<int>{0x42, 0x43}));

    std::vector<EventRecord> ev = events();
    ASSERT_EQ(ev.size(), 2u);  // channel 1 sent nothing visible
    EXPECT_EQ(ev[0].kind, 'T');
    EXPECT_EQ(ev[0].a, 0x13);
    EXPECT_EQ(ev[0].b, 0);
    EXPECT_EQ(ev[1].a, 0x11);
}

TEST_F(MachineTest, DiscardCountsAcksAndKeepsTheUByte) {
    ASSERT_NE(create(), nullptr) << message;
    EXPECT_EQ(machine_discard_serial(m), 0);
    const uint8_t bytes[] = {0x06, 0x41, 0x06};
    machine_queue_serial(m, bytes, 3);
    machine_set_serial_byte(m, 0x06);
    EXPECT_EQ(machine_discard_serial(m), 2);
    EXPECT_EQ(machine_discard_serial(m), 0);
    machine_go_live(m);
    EXPECT_EQ(drain(m, 0, 10), (std::vector<int>{0x06}));
}

// More unread bytes than the ring holds: the ring grows and every byte arrives, in order, also
// across the wrap of the 32-bit counts.
TEST_F(MachineTest, SerialRingGrowsInsteadOfOverwriting) {
    ASSERT_NE(create(), nullptr) << message;
    m->rx_read = m->rx_write = 0xFFFFF000u;
    const uint8_t start[] = {0xEE};
    machine_queue_serial(m, start, 1);
    EXPECT_EQ(bus::serial_rx(m, 0), -1);
    machine_go_live(m);
    EXPECT_EQ(bus::serial_rx(m, 0), 0xEE);

    std::vector<uint8_t> chunk(35000);
    uint32_t total = 0;
    for (int k = 0; k < 5; ++k) {  // 175000 unread bytes at the end
        for (auto &b : chunk) b = static_cast<uint8_t>(total++ * 13);
        machine_queue_serial(m, chunk.data(), chunk.size());
    }
    EXPECT_EQ(m->rx_size, 0x40000u);
    std::vector<int> got = drain(m, 0, 1 << 20);
    ASSERT_EQ(got.size(), total);
    for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i * 13)) << i;
}

TEST(FormatMessage, TruncatesAndTerminates) {
    char buffer[8];
    format_message(buffer, sizeof buffer, "cannot open %s", "x");
    EXPECT_EQ(std::string(buffer), "cannot ");
}

}  // namespace
