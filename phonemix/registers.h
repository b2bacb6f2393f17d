/* The SSI-263's register file as its host writes it: five 8-bit registers under the chip's
 * names, and the fields inside them.
 *
 *   0  Duration/Phoneme       DR1 DR0 P5 P4 P3 P2 P1 P0
 *   1  Inflection             I10 I9 I8 I7 I6 I5 I4 I3
 *                             (in mode 3: I10..I6, then the glide rate select in bits 2..0)
 *   2  Rate/Inflection        R3 R2 R1 R0 I11 I2 I1 I0
 *   3  Control/Articulation/  CTL T2 T1 T0 A3 A2 A1 A0
 *      Amplitude
 *   4  Filter Frequency       FF7 .. FF0
 *
 * A field is named by its mask in place and, where it is more than one bit, the shift that
 * brings it down to bit 0. Plain C, so that C hosts and tests use the same names.
 *
 * Leaves out: the chip's status read (the request line is phonemix_request) and any bus timing.
 */
#ifndef PHONEMIX_REGISTERS_H
#define PHONEMIX_REGISTERS_H

enum {
    SSI263_DURATION_PHONEME = 0,
    SSI263_INFLECTION = 1,
    SSI263_RATE_INFLECTION = 2,
    SSI263_CONTROL = 3,
    SSI263_FILTER_FREQUENCY = 4,
    SSI263_REGISTERS = 5
};

enum {
    /* Duration/Phoneme */
    SSI263_DR = 0xC0, /* duration bits DR1 DR0; latched as the mode when CTL falls */
    SSI263_DR_SHIFT = 6,
    SSI263_PHONEME = 0x3F, /* P5..P0: the row of the phoneme table */
    /* Inflection, in mode 3 */
    SSI263_GLIDE = 0x07,     /* glide rate select */
    SSI263_I10_I6_SHIFT = 3, /* I10..I6 above it */
    /* Rate/Inflection */
    SSI263_RATE = 0xF0, /* R3..R0: the phoneme frame rate */
    SSI263_RATE_SHIFT = 4,
    SSI263_I11 = 0x08,
    SSI263_I2_I0 = 0x07,
    /* Control/Articulation/Amplitude */
    SSI263_CTL = 0x80,   /* set: standby */
    SSI263_ARTIC = 0x70, /* T2..T0: articulation rate */
    SSI263_ARTIC_SHIFT = 4,
    SSI263_AMP = 0x0F /* A3..A0: amplitude */
};

#ifdef __cplusplus
namespace phonemix {

// The fields of a register value, brought down to bit 0.
constexpr int duration_bits(int reg0) { return (reg0 & SSI263_DR) >> SSI263_DR_SHIFT; }
constexpr int phoneme_code(int reg0) { return reg0 & SSI263_PHONEME; }
constexpr int rate(int reg2) { return (reg2 & SSI263_RATE) >> SSI263_RATE_SHIFT; }
constexpr int articulation(int reg3) { return (reg3 & SSI263_ARTIC) >> SSI263_ARTIC_SHIFT; }
constexpr int amplitude(int reg3) { return reg3 & SSI263_AMP; }
constexpr bool standby(int reg3) { return (reg3 & SSI263_CTL) != 0; }

}  // namespace phonemix
#endif

#endif /* PHONEMIX_REGISTERS_H */
