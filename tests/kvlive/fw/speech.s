; Drives the speech chip the way the device's firmware does and reports what it sees as
; speech-register writes of its own:
;   W 1 ss   the status read before any phoneme (from register 3's port)
;   W 3 80, W 0 mm, W 3 00   CTL on, request mode mm (DR bits), CTL off
;   W 4 00   a write through a 16-bit port number (high byte 0x12)
;   W 0 05   one phoneme; the chip turns busy
;   W 2 ss   every change of the status seen afterwards (first one right after the phoneme)
;   W 2 11   the INT1 handler ran (once: it returns with interrupts left off)
; The request mode comes from the chord port in the first step, so the host picks it with
; --key 1=mm (no key: mode 0). Writes to ports 0xBF and 0xC5 are not the chip's and must not
; show. Interrupts are enabled only after the phoneme, so a ready chip in a non-zero mode does
; not interrupt before it.

	.text
	.org 0
	in a, (0x40)            ; step 1: the chord the host put there, the request mode
	ld b, a
	ld a, 0x40
	out0 (0x38), a          ; CBR: logical 0xF000-0xFFFF is RAM at physical 0x4F000
	ld sp, 0x0000
	ld a, 0x01
	ld i, a                 ; vectors at 0x01xx, IL = 0: INT1 through 0x0100
	ld a, 0x02
	out0 (0x34), a          ; ITC: INT1 only
	in a, (0xC3)
	out (0xC1), a           ; W 1 80: ready at power-up
	ld a, 0x80
	out (0xC3), a           ; W 3 80: CTL on
	ld a, b
	out (0xC0), a           ; W 0 mm: request mode
	xor a
	out (0xC3), a           ; W 3 00: CTL off
	out (0xBF), a
	out (0xC5), a
	ld bc, 0x12C4
	out (c), a              ; W 4 00
	ld a, 0x05
	out (0xC0), a           ; W 0 05: a phoneme
	ei
	ld c, 0xFF
monitor:
	in a, (0xC4)
	cp c
	jr z, monitor
	ld c, a
	out (0xC2), a           ; W 2 ss
	jr monitor

int1:
	push af
	ld a, 0x11
	out (0xC2), a           ; W 2 11
	pop af
	reti

	.org 0x100
	.dw int1
