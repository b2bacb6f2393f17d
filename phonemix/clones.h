// Copies of hot loops for a wider vector unit.
//
// On x86-64 Linux a function marked PHONEMIX_CLONES is compiled twice, for the baseline
// instruction set and for AVX2, and the loader picks the copy the processor can run. The copies
// perform the same IEEE operations in the same order (no fused multiply-adds: the library is
// built without contraction, and AVX2 alone does not bring FMA), so they give the same bits;
// the wider unit only takes more lanes per instruction and spares the register copies of the
// two-operand forms. Vectors must not cross the boundary of such a function by value: their
// calling convention differs between the copies.
#pragma once

// A build may define PHONEMIX_CLONES itself (empty: one baseline copy, to compare the two).
#ifndef PHONEMIX_CLONES
#    if defined(__x86_64__) && defined(__linux__) && defined(__has_attribute)
#        if __has_attribute(target_clones)
#            define PHONEMIX_CLONES __attribute__((target_clones("avx2", "default")))
#        endif
#    endif
#endif
#ifndef PHONEMIX_CLONES
#    define PHONEMIX_CLONES
#endif
