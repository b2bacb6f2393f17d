; Reads the chord port in six consecutive steps (steps 2-7) into six registers and reports them
; as W 1 lines in order, so the host sees which step each scheduled key arrived in and that a
; chord reads once. Then it enables INT2 and idles; the INT2 handler reads the port twice and
; reports both as W 2 lines (the chord, then 00), once.

	.text
	.org 0
	ld c, 0x40              ; step 1
	in a, (c)               ; step 2
	in b, (c)               ; step 3
	in d, (c)               ; step 4
	in e, (c)               ; step 5
	in h, (c)               ; step 6
	in l, (c)               ; step 7
	out (0xC1), a
	ld a, b
	out (0xC1), a
	ld a, d
	out (0xC1), a
	ld a, e
	out (0xC1), a
	ld a, h
	out (0xC1), a
	ld a, l
	out (0xC1), a
	ld a, 0x40
	out0 (0x38), a          ; CBR: stack in RAM
	ld sp, 0x0000
	ld a, 0x01
	ld i, a                 ; INT2 through 0x0102
	ld a, 0x04
	out0 (0x34), a          ; ITC: INT2 only
	ei
idle:
	jr idle

int2:
	in a, (0x40)
	out (0xC2), a           ; W 2 chord
	in a, (0x40)
	out (0xC2), a           ; W 2 00: read once
	reti                    ; interrupts stay off

	.org 0x102
	.dw int2
