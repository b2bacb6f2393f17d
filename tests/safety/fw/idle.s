; Touches nothing: the processor halts at once, so a state saved after a run of it is the
; state the run started from.

	.text
	.org 0
rest:
	halt
	jr rest
