; Leaves its mark in RAM and in all four banks of the flash, so that a saved state shows what
; one run changed and the next run shows that it started from it. Each run:
;   RAM 0x40000          run counter, incremented; C = its new value
;   RAM 0x40100-0x401FF  C + (address & 0xFF)
;   RAM 0x7F000 0x7FFFF  ~C and C (the far end of the RAM, through a moved common area)
;   flash 0x001000 + C   programmed with C          (bank 0: one more byte each run)
;   flash 0x082000 + C   programmed with C | 0xA0   (bank 1: likewise)
;   flash 0x100000-0x10FFFF  sector erased, then 0x103000 = C, 0x103001 = C ^ 0x5A
;                                                   (bank 2: only the last run's bytes)
;   flash 0x184000 + C   programmed with C | 0x30   (bank 3)
; Programming only clears bits, so a cell ends as its old value AND the byte programmed.
; Then "W 1 C" tells the host the run is done, and the processor halts for good.
;
; Memory through the MMU: logical 0x4000-0xEFFF is the bank area at physical 0x80000 (the
; flash window, offsets 0-0xAFFF of the selected bank), logical 0xF000-0xFFFF the common area
; at physical 0x40000. The flash's command addresses 0x5555 and 0x2AAA are logical 0x9555 and
; 0x6AAA.

	.text
	.org 0
	ld sp, 0xF800
	ld a, 0xF4
	out0 (0x3A), a          ; CBAR: bank area from page 4, common area 1 from page 15
	ld a, 0x31
	out0 (0x38), a          ; CBR: common area 1 at physical 0x40000
	ld a, 0x7C
	out0 (0x39), a          ; BBR: bank area at physical 0x80000

	ld hl, 0xF000
	inc (hl)
	ld c, (hl)

	ld hl, 0xF100
fill:
	ld a, c
	add a, l
	ld (hl), a
	inc l
	jr nz, fill

	ld a, 0x70
	out0 (0x38), a          ; CBR: common area 1 at physical 0x7F000
	ld a, c
	ld (0xFFFF), a
	cpl
	ld (0xF000), a
	ld a, 0x31
	out0 (0x38), a

	ld a, 0x08              ; window on, bank 0
	out (0xE0), a
	ld h, 0x50
	ld l, c
	ld e, c
	call program

	ld a, 0x09              ; bank 1
	out (0xE0), a
	ld h, 0x60
	ld l, c
	ld a, c
	or 0xA0
	ld e, a
	call program

	ld a, 0x0A              ; bank 2
	out (0xE0), a
	ld hl, 0x4000
	call erase_sector
	ld hl, 0x7000
	ld e, c
	call program
	inc l
	ld a, c
	xor 0x5A
	ld e, a
	call program

	ld a, 0x0B              ; bank 3
	out (0xE0), a
	ld h, 0x80
	ld l, c
	ld a, c
	or 0x30
	ld e, a
	call program

	xor a
	out (0xE0), a           ; window off
	ld a, c
	out (0xC1), a           ; done
rest:
	halt
	jr rest

; Programs E into the flash cell at logical HL.
program:
	ld a, 0xAA
	ld (0x9555), a
	ld a, 0x55
	ld (0x6AAA), a
	ld a, 0xA0
	ld (0x9555), a
	ld (hl), e
	ret

; Erases the 64 KB sector that holds the flash cell at logical HL.
erase_sector:
	ld a, 0xAA
	ld (0x9555), a
	ld a, 0x55
	ld (0x6AAA), a
	ld a, 0x80
	ld (0x9555), a
	ld a, 0xAA
	ld (0x9555), a
	ld a, 0x55
	ld (0x6AAA), a
	ld (hl), 0x30
	ret
