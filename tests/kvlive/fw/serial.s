; Serial line test: both channels at 8N1 with the fastest internal clock (160 clocks a bit,
; 1600 a character). Sends 0xC1 on channel 1 (not connected: nothing may show), then 0x48 on
; channel 0 followed at once by W 1 48, which marks the time of that write. Then echoes every
; byte received on channel 0, and reports W 4 EE should channel 1 ever receive anything.

	.text
	.org 0
	xor a
	out0 (0x02), a          ; CNTLB0: divide by 16, prescale 10, SS 0
	out0 (0x03), a          ; CNTLB1
	ld a, 0x64
	out0 (0x00), a          ; CNTLA0: RE, TE, 8 data bits
	out0 (0x01), a          ; CNTLA1
	ld a, 0xC1
	out0 (0x07), a          ; TDR1
	ld a, 0x48
	out0 (0x06), a          ; TDR0
	out (0xC1), a           ; W 1 48
echo:
	in0 a, (0x05)           ; STAT1
	bit 7, a
	jr nz, channel1
	in0 a, (0x04)           ; STAT0
	bit 7, a                ; RDRF
	jr z, echo
	in0 b, (0x08)           ; RDR0
send:
	in0 a, (0x04)
	bit 1, a                ; TDRE
	jr z, send
	out0 (0x06), b
	jr echo
channel1:
	in0 a, (0x09)
	ld a, 0xEE
	out (0xC4), a           ; W 4 EE
	jr echo
