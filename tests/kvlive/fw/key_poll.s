; Polls the chord port without interrupts and reports every chord it reads as a "W 1 cc" line,
; so that a host pressing chords one after the other sees each one that reached the port, in
; order. A pass of the loop is three steps when no chord is there.

	.text
	.org 0
poll:
	in a, (0x40)
	or a
	jr z, poll
	out (0xC1), a
	jr poll
