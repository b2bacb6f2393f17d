; A busy firmware for measuring kv_live: it never halts and keeps every part of the step loop
; working. Wait states stay at their reset values (DCNTL 0xF0: three per memory access).
;   - PRT0 interrupts at 100 Hz (RLDR0 3071: 3072 ticks of 20 clocks at 6.144 MHz); every
;     100th one sends a byte on serial channel 0.
;   - Serial channel 0 runs at 9600 baud 8N1 with its receive interrupt enabled; a received
;     byte is stored in RAM.
;   - The main loop copies blocks with LDIR, works on the copies through IX and IY with
;     8-bit ALU operations, calls a subroutine with 16-bit arithmetic and a DD CB rotate, and
;     keeps a counter in RAM.
; Memory: logical 0x8000-0xFFFF is RAM at physical 0x40000 (CBAR 0x88, CBR 0x38).

	.text
	.org 0
	jp start

	.org 0x104
	.dw prt0
	.org 0x10E
	.dw asci0

	.org 0x120
start:
	ld a, 0x88
	out0 (0x3A), a          ; CBAR: bank area and common area 1 from 0x8000
	ld a, 0x38
	out0 (0x38), a          ; CBR: logical 0x8000 is physical 0x40000
	ld sp, 0x0000
	ld a, 0x01
	ld i, a                 ; vector table at 0x0100
	xor a
	out0 (0x33), a          ; IL 0: PRT0 through 0x0104, ASCI0 through 0x010E
	ld a, 0x02
	out0 (0x02), a          ; CNTLB0: divide by 16, prescale 10, SS 2: 640 clocks a bit
	ld a, 0x64
	out0 (0x00), a          ; CNTLA0: RE, TE, 8 data bits
	ld a, 0x08
	out0 (0x04), a          ; STAT0: RIE
	ld a, 0xFF
	out0 (0x0E), a          ; RLDR0L
	ld a, 0x0B
	out0 (0x0F), a          ; RLDR0H: 3071
	ld a, 0x11
	out0 (0x10), a          ; TCR: TIE0, TDE0
	xor a
	ld (ticks), a
	ld (received), a
	ld hl, 0
	ld (total), hl
	ei

main:
	ld hl, 0x0000           ; ROM to RAM
	ld de, 0x8000
	ld bc, 0x0100
	ldir
	ld hl, 0x8000           ; RAM to RAM
	ld de, 0x8100
	ld bc, 0x0040
	ldir
	ld ix, 0x8000
	ld iy, 0x8100
	ld b, 0x40
inner:
	ld a, (ix+1)
	add a, (iy+2)
	ld (ix+3), a
	xor b
	and 0x7F
	cp 0x40
	jr nc, skip
	inc e
skip:
	ld c, a
	ld a, (iy+0)
	sub c
	or (ix+5)
	ld (iy+6), a
	call work
	inc ix
	inc iy
	djnz inner
	jp main

work:
	push hl
	push bc
	ld hl, (total)
	add hl, de
	ld (total), hl
	ld bc, 0x1234
	sbc hl, bc
	ld a, h
	and 0x3F
	or 0x80                 ; somewhere in 0x8000-0xBFFF
	ld h, a
	inc (hl)
	rlc (ix+4)
	pop bc
	pop hl
	ret

prt0:
	push af
	in0 a, (0x10)           ; TCR, then TMDR0L: clears TIF0
	in0 a, (0x0C)
	ld a, (ticks)
	inc a
	cp 100
	jr c, prt0_done
	in0 a, (0x04)           ; STAT0
	and 0x02                ; TDRE
	jr z, prt0_busy
	ld a, 0x55
	out0 (0x06), a          ; TDR0
prt0_busy:
	xor a
prt0_done:
	ld (ticks), a
	pop af
	ei
	reti

asci0:
	push af
	in0 a, (0x08)           ; RDR0
	ld (received), a
	pop af
	ei
	reti

ticks = 0xF000
received = 0xF001
total = 0xF002
