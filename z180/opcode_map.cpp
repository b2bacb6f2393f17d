// The handler table: 6 maps x 256 entries, built at compile time from the handler templates.
// Map order: 0 unprefixed, 1 CB, 2 DD, 3 ED, 4 FD, 5 DD CB d / FD CB d.
#include <utility>

#include "z180/cpu.h"

// The handler bodies are instantiated here, in the one unit that takes their addresses.
#include "z180/ops_base.inc"
#include "z180/ops_cb.inc"
#include "z180/ops_ed.inc"
#include "z180/ops_index.inc"

namespace {

// Second bytes that take the TRAP run op_trap; after DD and FD, 0xCB leads on to the fourth
// byte. (The DD CB d op map is reached with its byte checked already.)
template <std::size_t I>
constexpr OpHandler entry() {
    constexpr int map = static_cast<int>(I / 256);
    constexpr int op = static_cast<int>(I % 256);
    if constexpr (map == MAP_BASE) {
        return &Z180Cpu::op_base<op>;
    } else if constexpr (map == MAP_CB) {
        if constexpr ((op & 0xF8) == 0x30)
            return &Z180Cpu::op_trap;
        else
            return &Z180Cpu::op_cb<op>;
    } else if constexpr (map == MAP_ED) {
        if constexpr (!z180_ed_defined[op])
            return &Z180Cpu::op_trap;
        else
            return &Z180Cpu::op_ed<op>;
    } else if constexpr (map == MAP_DD || map == MAP_FD) {
        constexpr int x = map == MAP_FD;
        if constexpr (z180_index_defined[op] == 0)
            return &Z180Cpu::op_trap;
        else if constexpr (z180_index_defined[op] == 2)
            return &Z180Cpu::prefix_index_cb<x>;
        else
            return &Z180Cpu::op_index<x, op>;
    } else {
        return &Z180Cpu::op_xycb<op>;
    }
}

template <std::size_t I>
[[gnu::flatten]] void run_entry(Z180Cpu &cpu) {
    (cpu.*entry<I>())();
}

template <std::size_t... I>
constexpr std::array<OpHandler, sizeof...(I)> make_table(std::index_sequence<I...>) {
    return {{entry<I>()...}};
}

template <std::size_t... I>
constexpr std::array<OpRunner, sizeof...(I)> make_runners(std::index_sequence<I...>) {
    return {{&run_entry<I>...}};
}

}  // namespace

constinit const std::array<OpHandler, 1536> Z180Cpu::op_table =
    make_table(std::make_index_sequence<1536>{});

constinit const std::array<OpRunner, 1536> Z180Cpu::op_runners =
    make_runners(std::make_index_sequence<1536>{});
