; Writes speech-chip register 1 in a tight loop with a counter: every pass is three steps and
; one "W 1 nn" event, nn counting up from 00, so the host sees how many passes ran and in what
; order. Reset leaves A = 0, and the first instruction is the write.

	.text
	.org 0
loop:
	out (0xC1), a
	inc a
	jr loop
