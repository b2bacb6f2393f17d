// The bus side: MMU page table, I/O decode with wait states, and the on-chip register file.
#include "z180/cpu.h"

namespace {

// The on-chip register file is 64 addresses from the ICR base.
constexpr uint8_t kOnChipMask = 0x3F;

}  // namespace

void Z180Cpu::rebuild_page_table() {
    // Three areas, each a run of 4 KB pages: common area 0 below BA is untranslated, the bank
    // area from BA is offset by BBR, common area 1 from CA by CBR. A CA below BA leaves no bank
    // area: every page from BA up is common area 1.
    const uint32_t ba = cbar & 0x0F;
    const uint32_t ca = cbar >> 4;
    for (uint32_t p = 0; p < 16; ++p) {
        if (p < ba)
            page_base[p] = p << 12;
        else if (p < ca)
            page_base[p] = ((bbr + p) << 12) & 0xFFFFF;
        else
            page_base[p] = ((cbr + p) << 12) & 0xFFFFF;
    }
    update_page_offsets();
}

// phys(a) = page_base[p] + (a & 0x0FFF) = a + (page_base[p] - p * 0x1000) for page p = a >> 12.
// The same logical page finds its plain memory, if the board declared any, through the physical
// page it lands on.
void Z180Cpu::update_page_offsets() {
    for (uint32_t p = 0; p < 16; ++p) {
        page_offset[p] = page_base[p] - (p << 12);
        const PlainPage &pg = plain[(page_base[p] >> 12) & 0xFF];
        const uintptr_t start = uintptr_t{p} << 12;
        uint8_t *const written = pg.writes_ignored ? write_sink : pg.base;
        read_page[p] = pg.base ? reinterpret_cast<uintptr_t>(pg.base) - start : 0;
        write_page[p] = pg.base ? reinterpret_cast<uintptr_t>(written) - start : 0;
        code_page[p] = ack_capture.active ? 0 : read_page[p];
    }
}

uint8_t Z180Cpu::port_in(uint16_t port) {
    if (on_chip(port)) {
        // The board still sees the read cycle; the on-chip register drives the data bus.
        io_read_cb(user, port);
        units_up_to_date();
        const uint8_t v = read_internal(port & kOnChipMask);
        units_changed();
        return v;
    }
    step_cycles += io_wait;
    return static_cast<uint8_t>(io_read_cb(user, port));
}

void Z180Cpu::port_out(uint16_t port, uint8_t v) {
    if (on_chip(port)) {
        io_write_cb(user, port, v);
        units_up_to_date();
        write_internal(port & kOnChipMask, v);
        units_changed();
        return;
    }
    step_cycles += io_wait;
    io_write_cb(user, port, v);
}

namespace {

constexpr AsciReg asci_reg_at[5] = {AsciReg::CNTLA, AsciReg::CNTLB, AsciReg::STAT, AsciReg::TDR,
                                    AsciReg::RDR};

}  // namespace

namespace {

bool asci_register(uint8_t reg) { return reg <= RDR1; }
bool timer_register(uint8_t reg) {
    return (reg >= TMDR0L && reg <= TCR) || (reg >= TMDR1L && reg <= FRC);
}
bool dma_register(uint8_t reg) { return reg >= SAR0L && reg <= DMODE; }

}  // namespace

uint8_t Z180Cpu::read_internal(uint8_t reg) {
    reg &= kOnChipMask;
    if (asci_register(reg)) return asci[reg & 1].read(asci_reg_at[reg >> 1]);
    if (timer_register(reg)) return timers.read(reg);
    if (dma_register(reg)) return dma.read(reg);
    // Unused bits read as 1.
    switch (reg) {
    case CNTR: return csio.read_cntr();
    case TRDR: return csio.read_trdr();
    case DCNTL: return dcntl;
    case IL: return il & IL_IL;
    case ITC: return itc | 0x38;
    case RCR: return rcr | 0x3C;
    case CBR: return cbr;
    case BBR: return bbr;
    case CBAR: return cbar;
    case OMCR: return omcr | 0x5F;
    case ICR: return icr | 0x1F;
    default: return 0xFF;
    }
}

void Z180Cpu::write_internal(uint8_t reg, uint8_t v) {
    reg &= kOnChipMask;
    if (asci_register(reg)) {
        asci[reg & 1].write(asci_reg_at[reg >> 1], v);
        return;
    }
    if (timer_register(reg)) {
        timers.write(reg, v);
        return;
    }
    if (dma_register(reg)) {
        dma.write(reg, v);
        return;
    }
    switch (reg) {
    case CNTR: csio.write_cntr(v); break;
    case TRDR: csio.write_trdr(v); break;
    case DCNTL: {
        dcntl = v;
        mwi = (v & DCNTL_MWI) >> DCNTL_MWI_SHIFT;
        select_clock_tables();
        const uint8_t iwi = (v & DCNTL_IWI) >> DCNTL_IWI_SHIFT;
        io_wait = iwi ? iwi + 1 : 0;
        break;
    }
    case IL: il = v & IL_IL; break;
    case ITC:
        // TRAP can only be cleared by software, never set; UFO is read-only.
        itc = static_cast<uint8_t>((itc & v & ITC_TRAP) | (itc & ITC_UFO) |
                                   (v & (ITC_ITE2 | ITC_ITE1 | ITC_ITE0)));
        break;
    case RCR: rcr = v & 0xC3; break;
    case CBR:
        cbr = v;
        rebuild_page_table();
        break;
    case BBR:
        bbr = v;
        rebuild_page_table();
        break;
    case CBAR:
        cbar = v;
        rebuild_page_table();
        break;
    case OMCR: omcr = v & 0xE0; break;
    case ICR: icr = v & (ICR_IOA | ICR_IOSTP); break;
    default: break;
    }
}

uint8_t Z8S180Cpu::read_internal(uint8_t reg) {
    reg &= kOnChipMask;
    switch (reg) {
    case ASEXT0: return asci[0].read(AsciReg::ASEXT);
    case ASEXT1: return asci[1].read(AsciReg::ASEXT);
    case ASTC0L: return asci[0].read(AsciReg::ASTCL);
    case ASTC0H: return asci[0].read(AsciReg::ASTCH);
    case ASTC1L: return asci[1].read(AsciReg::ASTCL);
    case ASTC1H: return asci[1].read(AsciReg::ASTCH);
    case CMR: return cmr | 0x3F;
    case CCR: return ccr;
    default: return Z180Cpu::read_internal(reg);
    }
}

void Z8S180Cpu::write_internal(uint8_t reg, uint8_t v) {
    reg &= kOnChipMask;
    switch (reg) {
    case ASEXT0: asci[0].write(AsciReg::ASEXT, v); break;
    case ASEXT1: asci[1].write(AsciReg::ASEXT, v); break;
    case ASTC0L: asci[0].write(AsciReg::ASTCL, v); break;
    case ASTC0H: asci[0].write(AsciReg::ASTCH, v); break;
    case ASTC1L: asci[1].write(AsciReg::ASTCL, v); break;
    case ASTC1H: asci[1].write(AsciReg::ASTCH, v); break;
    case CMR: cmr = v & 0xC0; break;
    case CCR: ccr = v; break;
    default: Z180Cpu::write_internal(reg, v); break;
    }
}

namespace {

uint8_t fetch_from_ack(void *cpu, uint32_t) { return static_cast<Z180Cpu *>(cpu)->ack_byte(); }

}  // namespace

void Z180Cpu::set_capture(uint32_t active) {
    ack_capture.active = active;
    fetch_user = active ? static_cast<void *>(this) : user;
    fetch_src = active ? fetch_from_ack : fetch_cb;
    operand_src = active ? fetch_from_ack : mem_read_cb;
    for (uint32_t p = 0; p < 16; ++p) code_page[p] = active ? 0 : read_page[p];
}

uint8_t Z180Cpu::ack_byte() {
    const Z180Config &c = handle->config;
    int v = c.int_ack ? c.int_ack(c.user, 0, static_cast<int>(ack_capture.count)) : -1;
    uint8_t b = v >= 0 ? static_cast<uint8_t>(v) : 0xFF;
    if (ack_capture.count < 8) ack_capture.bytes[ack_capture.count] = b;
    ack_capture.count += 1;
    return b;
}
