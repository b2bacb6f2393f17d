; Walks the memory map through the MMU and reports each byte read as a W 1 line:
;   logical 0x0000-0x3FFF  ROM (common area 0)
;   logical 0x4000-0xEFFF  bank area at physical 0x80000 (BBR 0x7C): the flash window or RAM
;   logical 0xF000-0xFFFF  RAM at physical 0x40000 (CBR 0x31)
; Flash command addresses: offset 0x5555 of bank 1 is logical 0x9555, 0x2AAA is 0x6AAA.

	.text
	.org 0
	ld a, 0xF4
	out0 (0x3A), a          ; CBAR: bank area from page 4, common area 1 from page 15
	ld a, 0x31
	out0 (0x38), a          ; CBR
	ld a, 0x7C
	out0 (0x39), a          ; BBR
	ld hl, rom_cell
	ld (hl), 0x00           ; ROM ignores writes
	ld a, (hl)
	out (0xC1), a           ; W 1 A7
	ld hl, 0xF000
	ld (hl), 0x5A
	ld a, (hl)
	out (0xC1), a           ; W 1 5A: RAM
	ld hl, 0x4000
	ld (hl), 0xA5           ; window off: RAM at physical 0x80000
	ld a, 0x09
	out (0xE0), a           ; window on, bank 1
	ld a, (hl)
	out (0xC1), a           ; W 1 FF: flash offset 0x80000, erased
	ld (hl), 0x00
	ld a, (hl)
	out (0xC1), a           ; W 1 FF: no unlock, no change
	ld a, 0xAA
	ld (0x9555), a
	ld a, 0x55
	ld (0x6AAA), a
	ld a, 0xA0
	ld (0x9555), a
	ld (hl), 0x3C           ; program
	ld a, (hl)
	out (0xC1), a           ; W 1 3C
	ld a, 0xAA
	ld (0x9555), a
	ld a, 0x55
	ld (0x6AAA), a
	ld a, 0x90
	ld (0x9555), a          ; identification mode
	ld a, (0x4000)
	out (0xC1), a           ; W 1 01
	ld a, (0x4001)
	out (0xC1), a           ; W 1 AD
	ld a, 0xF0
	ld (0x4000), a
	ld a, (hl)
	out (0xC1), a           ; W 1 3C: cells again
	in a, (0xE0)
	out (0xC1), a           ; W 1 FF: port 0xE0 is write only
	xor a
	out (0xE0), a           ; window off
	ld a, (hl)
	out (0xC1), a           ; W 1 A5: the RAM behind the window kept its byte
	halt
rom_cell:
	.db 0xA7
