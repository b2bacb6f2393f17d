; Busy firmware for long runs: everything the device does at once, for ever, never halting.
;   - PRT0 interrupts every 61440 clocks (10 ms) and counts them.
;   - Serial channel 0 at 8N1, 1600 clocks a character, echoes every byte it receives: the
;     receive interrupt puts bytes into a 256-byte ring, the transmit interrupt sends them back.
;   - DMA channel 0 copies 512 bytes of ROM into RAM in cycle-steal mode, over and over: its
;     end-of-count interrupt starts the next copy.
;   - The main loop copies ROM to RAM and RAM to RAM with LDIR and compares the copies; a
;     mismatch is reported as W 4 EE.
;   - Every speech request (INT1, request mode 1) is answered with the next phoneme, W 0 01..3F.
;   - A chord (INT2) is read and reported as W 1 chord.
; Memory: everything the firmware writes is in common area 1, logical 0xF000-0xFFFF, at
; physical 0x4F000 (CBR 0x40); the stack grows down from 0xFFFF.

ticks   = 0xF000                ; 16-bit PRT0 interrupt count
phoneme = 0xF002                ; last phoneme code written
put     = 0xF004                ; 16-bit pointer into the ring: next free slot
get     = 0xF006                ; 16-bit pointer into the ring: next byte to send
passes  = 0xF008                ; 16-bit main loop count
ring    = 0xF100                ; 256 bytes, page aligned: the pointers wrap in their low byte
copy_a  = 0xF400                ; 512 bytes: LDIR from ROM
copy_b  = 0xF800                ; 512 bytes: LDIR from copy_a
dma_dst = 0x4F600               ; 512 bytes (logical 0xF600): the DMA's copy of ROM

	.text
	.org 0
	di
	jp start

	.org 0x100                      ; I = 0x01, IL = 0: the vectored sources
	.dw int1, int2, prt0, unused, dma0, unused, unused, asci0, unused

	.org 0x140
start:
	xor a
	out0 (0x32), a          ; DCNTL: no memory wait states, one I/O wait state
	ld a, 0x40
	out0 (0x38), a          ; CBR: common area 1 at physical 0x4F000
	ld sp, 0x0000
	ld a, 0x01
	ld i, a
	xor a
	out0 (0x33), a          ; IL
	ld hl, 0
	ld (ticks), hl
	ld (passes), hl
	ld (phoneme), a
	ld hl, ring
	ld (put), hl
	ld (get), hl

	; Serial channel 0: divide by 16, prescale 10, SS 0; receiver and transmitter on, 8 bits.
	xor a
	out0 (0x02), a          ; CNTLB0
	ld a, 0x64
	out0 (0x00), a          ; CNTLA0
	ld a, 0x08
	out0 (0x04), a          ; STAT0: RIE

	; PRT0: reload 3071, so 20 x 3072 clocks between interrupts.
	ld a, 0xFF
	out0 (0x0E), a          ; RLDR0L
	ld a, 0x0B
	out0 (0x0F), a          ; RLDR0H
	ld a, 0x11
	out0 (0x10), a          ; TCR: TIE0, TDE0

	call dma_start

	; Speech chip: request mode 1 under CTL, then CTL off. The chip is ready, so the first
	; request comes as soon as interrupts are on.
	ld a, 0x80
	out (0xC3), a           ; W 3 80
	ld a, 0x40
	out (0xC0), a           ; W 0 40
	xor a
	out (0xC3), a           ; W 3 00

	ld a, 0x06
	out0 (0x34), a          ; ITC: INT1 and INT2
	ei

main:
	ld hl, 0x0000
	ld de, copy_a
	ld bc, 0x0200
	ldir
	ld hl, copy_a
	ld de, copy_b
	ld bc, 0x0200
	ldir
	ld hl, copy_a
	ld de, copy_b
	ld bc, 0x0200
compare:
	ld a, (de)
	cp (hl)
	jr nz, mismatch
	inc hl
	inc de
	dec bc
	ld a, b
	or c
	jr nz, compare
	ld hl, (passes)
	inc hl
	ld (passes), hl
	jr main
mismatch:
	ld a, 0xEE
	out (0xC4), a           ; W 4 EE
	jr main

; DMA channel 0: ROM 0x00000-0x001FF to dma_dst, memory to memory with both addresses counting
; up, cycle steal, end-of-count interrupt.
dma_start:
	push af
	xor a
	out0 (0x20), a          ; SAR0L
	out0 (0x21), a          ; SAR0H
	out0 (0x22), a          ; SAR0B
	out0 (0x23), a          ; DAR0L
	ld a, dma_dst >> 8 & 0xFF
	out0 (0x24), a          ; DAR0H
	ld a, dma_dst >> 16
	out0 (0x25), a          ; DAR0B
	xor a
	out0 (0x26), a          ; BCR0L
	ld a, 0x02
	out0 (0x27), a          ; BCR0H: 512 bytes
	xor a
	out0 (0x31), a          ; DMODE: memory++ to memory++, cycle steal
	ld a, 0x44
	out0 (0x30), a          ; DSTAT: DE0 (with /DWE0 low) and DIE0; sets DME
	pop af
	ret

dma0:
	call dma_start
	ei
	reti

prt0:
	push af
	push hl
	in0 a, (0x10)           ; TCR, then TMDR0L: the two reads clear TIF0
	in0 a, (0x0C)
	ld hl, (ticks)
	inc hl
	ld (ticks), hl
	pop hl
	pop af
	ei
	reti

int1:
	push af
	ld a, (phoneme)
	inc a
	and 0x3F
	jr nz, int1_write
	inc a                   ; codes 01-3F
int1_write:
	ld (phoneme), a
	out (0xC0), a           ; W 0 code: the chip is busy again
	pop af
	ei
	reti

int2:
	push af
	in a, (0x40)
	out (0xC1), a           ; W 1 chord
	pop af
	ei
	reti

asci0:
	push af
	push hl
asci0_rx:
	in0 a, (0x04)           ; STAT0
	bit 7, a                ; RDRF
	jr z, asci0_tx
	in0 a, (0x08)           ; RDR0
	ld hl, (put)
	ld (hl), a
	inc l
	ld (put), hl
	ld a, 0x09
	out0 (0x04), a          ; RIE and TIE: something to send
	jr asci0_rx
asci0_tx:
	in0 a, (0x04)
	bit 1, a                ; TDRE
	jr z, asci0_done
	ld hl, (get)
	ld a, (put)
	cp l
	jr z, asci0_idle
	ld a, (hl)
	out0 (0x06), a          ; TDR0
	inc l
	ld (get), hl
	jr asci0_done
asci0_idle:
	ld a, 0x08
	out0 (0x04), a          ; RIE only: the ring is empty
asci0_done:
	pop hl
	pop af
	ei
	reti

unused:
	ei
	reti

