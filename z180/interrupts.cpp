// The interrupt controller: NMI, INT0 in modes 0/1/2, the vectored sources, TRAP, HALT and SLEEP.
//
// Priority, highest first: TRAP (taken by the dispatcher), NMI, INT0, INT1, INT2, PRT0, PRT1,
// DMA0, DMA1, CSI/O, ASCI0, ASCI1. INT1, INT2 and the on-chip sources vector through the table
// at I * 256 + (IL & 0xE0) + 2 * (slot - 3), whatever interrupt mode is selected.
#include "z180/cpu.h"

namespace {

// Length of an unprefixed instruction, for an instruction that arrives on the data bus in mode 0.
constexpr int z80_length(uint8_t op) {
    if ((op & 0xCF) == 0x01) return 3;  // LD rr,nn
    if (op == 0x22 || op == 0x2A || op == 0x32 || op == 0x3A) return 3;
    if ((op & 0xC7) == 0xC2 || op == 0xC3) return 3;                // JP cc,nn / JP nn
    if ((op & 0xC7) == 0xC4 || op == 0xCD) return 3;                // CALL cc,nn / CALL nn
    if ((op & 0xC7) == 0x06) return 2;                              // LD r,n
    if (op == 0x10 || op == 0x18 || (op & 0xE7) == 0x20) return 2;  // DJNZ, JR, JR cc
    if ((op & 0xC7) == 0xC6) return 2;                              // ALU n
    if (op == 0xD3 || op == 0xDB) return 2;                         // OUT (n),A / IN A,(n)
    return 1;
}

}  // namespace

void Z180Cpu::leave_halt() {
    // HALT leaves PC on its opcode and SLP on the ED of ED 76: step past the instruction.
    if (halt_state == HaltState::halted)
        pc = (pc + 1) & 0xFFFF;
    else if (halt_state == HaltState::sleeping)
        pc = (pc + 2) & 0xFFFF;
    halt_state = HaltState::running;
}

bool Z180Cpu::request_present() const {
    if ((int_line[0] && (itc & ITC_ITE0)) || (int_line[1] && (itc & ITC_ITE1)) ||
        (int_line[2] && (itc & ITC_ITE2)))
        return true;
    if (timers.request(0) || timers.request(1) || irq_pending[7] || irq_pending[8] ||
        csio.request())
        return true;
    return asci[0].request() || asci[1].request();
}

int32_t Z180Cpu::check_interrupts(bool burst) {
    if (nmi_edge) {
        leave_halt();
        iff2 = iff1;
        iff1 = 0;
        dma.nmi();
        push(pc);
        pc = 0x0066;
        nmi_edge = 0;
        return 11;
    }
    if (burst) return 0;
    if (!iff1) {
        // A sleeping processor wakes on any request even with interrupts disabled, and simply
        // continues after the SLP. A HALT with interrupts disabled waits for NMI or reset.
        if (halt_state == HaltState::sleeping && request_present()) leave_halt();
        return 0;
    }
    if (ei_delay) return 0;
    if (im == 0 && int_line[0] && (itc & ITC_ITE0)) {
        leave_halt();
        mode0_pending = 1;
        iff1 = iff2 = 0;
        return 0;
    }
    return accept_maskable();
}

int32_t Z180Cpu::accept_maskable() {
    // External requests are latched and stay latched after the line falls; the on-chip ones
    // follow their flag bits.
    if (int_line[0] && (itc & ITC_ITE0)) irq_pending[2] = 1;
    if (int_line[1] && (itc & ITC_ITE1)) irq_pending[3] = 1;
    if (int_line[2] && (itc & ITC_ITE2)) irq_pending[4] = 1;
    irq_pending[5] = timers.request(0);
    irq_pending[6] = timers.request(1);
    irq_pending[9] = csio.request();
    irq_pending[10] = asci[0].request();
    irq_pending[11] = asci[1].request();
    for (int k = 2; k < 12; ++k) {
        if (irq_pending[k]) {
            int32_t clocks = accept_interrupt(k);
            irq_pending[k] = 0;
            return clocks;
        }
    }
    // Nothing requests and nothing is latched: the step need not look again until a source
    // changes.
    schedule.irq_possible = 0;
    return 0;
}

int32_t Z180Cpu::accept_interrupt(int k) {
    leave_halt();
    iff1 = iff2 = 0;
    // An interrupt response costs the same clocks whatever DCNTL holds: the clock tables
    // without wait states price it.
    if (k == 2) {
        const Z180Config &c = handle->config;
        int v = c.int_ack ? c.int_ack(c.user, 0, 0) : -1;
        uint8_t b = v >= 0 ? static_cast<uint8_t>(v) : 0xFF;
        push(pc);
        if (im == 2) {
            pc = read_word((static_cast<uint32_t>(i) << 8) | b);
            return z180_cycles_base[0xCD];
        }
        pc = 0x0038;
        return z180_cycles_base[0xFF] - z180_cycles_extra[0xFF];
    }
    uint32_t vector = (static_cast<uint32_t>(i) << 8) |
                      (((il & IL_IL) + 2u * static_cast<uint32_t>(k) - 6u) & 0xFF);
    push(pc);
    pc = read_word(vector);
    return z180_cycles_base[0xCD];
}

int32_t Z180Cpu::run_mode0_instruction() {
    set_capture(1);
    ack_capture.count = 0;
    r += 1;
    int_saved_pc = pc;
    step_cycles = 0;
    uint8_t b = ack_byte();
    int32_t e;
    if (b == 0xCB || b == 0xDD || b == 0xED || b == 0xFD) {
        e = execute(b);
        uint8_t op2 = ack_capture.bytes[1];
        bool jumped = ((b == 0xDD || b == 0xFD) && op2 == 0xE9) ||
                      (b == 0xED && (op2 == 0x45 || op2 == 0x4D));
        if (!jumped && !int_trapped) pc = int_saved_pc;
    } else {
        // Rewind so that the operand fetches, which advance PC, leave it on the interrupted
        // address: CALL and RST then push that address.
        pc = (pc + 1 - static_cast<uint32_t>(z80_length(b))) & 0xFFFF;
        (this->*op_table[b])();
        e = clocks.base[b] + step_cycles;
    }
    // Bytes from the interrupting device carry no memory wait states; the clock tables counted
    // one for each.
    e = e + 2 - static_cast<int32_t>(ack_capture.count) * mwi;
    int_trapped = 0;
    set_capture(0);
    return e;
}

int32_t Z180Cpu::trap(bool third) {
    itc = static_cast<uint8_t>((itc & ~(ITC_TRAP | ITC_UFO)) | ITC_TRAP | (third ? ITC_UFO : 0));
    uint32_t ret;
    if (ack_capture.active) {
        ret = int_saved_pc;
        int_trapped = 1;
    } else {
        ret = (pc - (third ? 2u : 1u)) & 0xFFFF;
    }
    // The trap pushes the high byte first.
    sp = (sp - 2) & 0xFFFF;
    write_byte((sp + 1) & 0xFFFF, static_cast<uint8_t>(ret >> 8));
    write_byte(sp, static_cast<uint8_t>(ret));
    pc = 0;
    // Its memory cycles: the opcode bytes fetched (two, or four with the displacement and the
    // fourth byte, after which the operand is read as well) and the two pushes.
    return third ? 26 + 7 * mwi : 18 + 4 * mwi;
}
