; Speech chip driven by its request interrupt alone, as the device's firmware speaks: the INT1
; handler reports W 2 11 and starts the next phoneme (W 0 05), whose write must take the
; request away again. The request mode is set while the chip is ready, so the first request
; comes as soon as interrupts are enabled.

	.text
	.org 0
	ld a, 0x40
	out0 (0x38), a          ; CBR: stack in RAM
	ld sp, 0x0000
	ld a, 0x01
	ld i, a                 ; INT1 through 0x0100
	ld a, 0x02
	out0 (0x34), a          ; ITC: INT1 only
	ld a, 0x80
	out (0xC3), a           ; W 3 80: CTL on
	ld a, 0x40
	out (0xC0), a           ; W 0 40: request mode 1
	xor a
	out (0xC3), a           ; W 3 00: CTL off
	ei
idle:
	jr idle

int1:
	push af
	ld a, 0x11
	out (0xC2), a           ; W 2 11
	ld a, 0x05
	out (0xC0), a           ; W 0 05
	pop af
	ei
	reti

	.org 0x100
	.dw int1
