; Demo firmware for the talking device: a Z8S180 driving an SSI-263 speech chip.
;
; After reset it maps its RAM, starts a 100 Hz timer tick, programs serial channel 0 for
; 9600 baud 8N1, says a greeting, and then speaks
;   - every chord received from the chord keyboard (INT2, port 0x40), as a letter or digit;
;   - the text arriving on the serial line: words it knows whole, anything else letter by
;     letter, digits as numbers. Each received byte is echoed; XOFF/XON hold the host back
;     while the receive ring is nearly full.
;
; The speech chip runs in a request mode: it raises INT1 when it wants its next phoneme, and
; the INT1 handler feeds it from a queue of phoneme strings. Between utterances the chip rests
; in standby with its request switched off.
;
; Interrupts run in mode 2 through the table at 0x0100 (I = 0x01, IL = 0x00).

        .include "device.inc"

        .text
        .org 0x0000
; Reset, and also the undefined-opcode trap, which restarts the firmware from scratch.
        jp reset

        .org 0x0038
; RST 38h: never used in mode 2.
        ei
        reti

        .org 0x0066
; NMI: nothing on this board drives it.
        retn

        .org 0x0100
vectors:
        .word isr_speech        ; INT1: speech chip wants a phoneme
        .word isr_key           ; INT2: a chord is waiting
        .word isr_tick          ; PRT0
        .word isr_none          ; PRT1
        .word isr_none          ; DMA0
        .word isr_none          ; DMA1
        .word isr_none          ; CSI/O
        .word isr_asci0         ; ASCI0: received byte or transmitter free
        .word isr_none          ; ASCI1

        .org 0x0120
reset:
        di
; MMU: logical 0x0000-0x7FFF stays on the ROM (common area 0); logical 0x8000-0xFFFF becomes
; common area 1 at physical 0x40000, the start of RAM (CBR + 8 pages = 0x40).
        ld a,0x38
        out0 (CBR),a
        ld a,0x88
        out0 (CBAR),a
        ld sp,0x0000            ; stack grows down from the top of mapped RAM
; One memory wait state for the ROM; I/O wait code 1 (two extra clocks) for the speech chip.
        ld a,0x50
        out0 (DCNTL),a
        ld hl,RAM_VARS
        ld de,RAM_VARS+1
        ld bc,RAM_VARS_LEN-1
        ld (hl),0
        ldir
        ld a,SP_FF_TRIM
        ld (ff_trim),a

        ld a,vectors >> 8
        ld i,a
        xor a
        out0 (IL),a
        im 2

; A chord held down through reset must not be spoken: wait until the keyboard is released.
; Every value read is written back to the scanner latch, which clears it there.
key_release:
        in a,(KEYPORT)
        out (KEYLATCH),a
        and 0x7F
        jr nz,key_release

; PRT0: 6144000 Hz / 20 / (3071 + 1) = 100 Hz.
        ld a,3071 & 0xFF
        out0 (RLDR0L),a
        ld a,3071 >> 8
        out0 (RLDR0H),a
        ld a,0x11               ; TIE0 | TDE0
        out0 (TCR),a

; ASCI0: 6144000 / (16 * 10 * 4) = 9600 baud, 8 data bits, no parity, 1 stop bit.
        ld a,0x02               ; PS = 0, DR = 0, SS = 2
        out0 (CNTLB0),a
        ld a,0x64               ; RE | TE | MOD2; EFR = 0 clears any error flags
        out0 (CNTLA0),a
; Announce that the receiver is ready with an XON.
        ld a,XON
        ld (flow_byte),a
        ld a,0x09               ; RIE | TIE
        out0 (STAT0),a

        call speech_quiet
        ld a,0x06               ; ITE1 | ITE2; INT0 is not connected; clears TRAP too
        out0 (ITC),a

        ld hl,w_hi
        call say                ; enables interrupts on its way out
        ld hl,s_gap
        call say

; ---- Main loop -----------------------------------------------------------------------------
; Sleeps until an interrupt leaves work, then takes chords and received text while the speech
; queue has room for them. Work left by an interrupt that lands between the test and the HALT
; waits for the next one, the 10 ms tick at the latest.
main_loop:
        ld hl,wake
        ld a,(hl)
        or a
        jr nz,main_work
        halt
        call housekeeping
        jr main_loop
main_work:
        ld (hl),0               ; cleared first: work arriving from now on wakes us again
main_next:
        ld a,(wq_count)
        cp WQ_ROOM + 1
        jr nc,main_loop         ; the speech interrupt wakes us when it has taken a string
        ld a,(key_pending)
        or a
        jr z,main_rx
        call do_key
        jr main_next
main_rx:
        call rx_take
        jr nc,main_loop
        ld a,c
        call text_char
        jr main_next

; Timer work for the main loop: a word typed without anything after it is spoken once the
; line has been quiet for FLUSH_TICKS.
housekeeping:
        ld a,(wlen)
        or a
        ret z
        ld a,(flush_timer)
        or a
        ret nz
        ld a,(wq_count)
        cp WQ_ROOM + 1
        ret nc
        jp flush_word

; ---- Text to speech ------------------------------------------------------------------------
; One received character (A). Letters (and apostrophes) collect into a word; digits are
; spoken as numbers; anything else ends the word.
text_char:
        ld b,a
        ld a,FLUSH_TICKS
        ld (flush_timer),a
        ld a,b
        cp 'A'
        jr c,tc_not_upper
        cp 'Z' + 1
        jr nc,tc_not_upper
        or 0x20
tc_not_upper:
        cp 0x27                 ; apostrophe, as in "don't"
        jr z,tc_letter
        cp 'a'
        jr c,tc_not_letter
        cp 'z' + 1
        jr c,tc_letter
tc_not_letter:
        push af
        call flush_word
        pop af
        cp '0'
        ret c
        cp '9' + 1
        ret nc
        jp speak_char
tc_letter:
        ld b,a
        ld a,(wlen)
        cp WORD_MAX
        jr c,tc_append
        push bc
        call flush_word         ; an over-long word is spelled in pieces
        pop bc
tc_append:
        ld a,(wlen)
        ld e,a
        inc a
        ld (wlen),a
        ld d,0
        ld hl,wbuf
        add hl,de
        ld (hl),b
        ret

; Speak the collected word: whole when the dictionary has it, else letter by letter; then a
; pause between words.
flush_word:
        ld a,(wlen)
        or a
        ret z
        call dict_lookup
        jr nc,fw_spell
        call say
        jr fw_gap
fw_spell:
        ld a,(wlen)
        ld b,a
        ld de,wbuf
fw_letter:
        ld a,(de)
        sub 'a'
        jr c,fw_skip            ; apostrophes are not spelled
        push bc
        push de
        ld hl,letter_tab
        call table_entry
        call say
        pop de
        pop bc
fw_skip:
        inc de
        djnz fw_letter
fw_gap:
        xor a
        ld (wlen),a
        ld hl,s_gap
        jp say

; Speak one character (A) on its own: a letter by its name, a digit as its number; other
; characters are not spoken.
speak_char:
        cp 'A'
        jr c,sc_lower
        cp 'Z' + 1
        jr nc,sc_lower
        or 0x20
sc_lower:
        sub 'a'
        jr c,sc_digit
        cp 26
        ret nc
        ld hl,letter_tab
        jr sc_say
sc_digit:
        add a,'a' - '0'
        ret nc                  ; below '0'
        cp 10
        ret nc
        ld hl,digit_tab
sc_say:
        call table_entry
        call say
        ld hl,s_gap
        jp say

; HL = the word at index A of the pointer table at HL.
table_entry:
        add a,a
        ld e,a
        ld d,0
        add hl,de
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        ret

; Look the word in wbuf up in the dictionary. Found: carry set, HL = its phoneme string.
; Entries are a length byte, the word, and the string's address; a length of 0 ends the table.
dict_lookup:
        ld hl,dictionary
dl_entry:
        ld a,(hl)
        or a
        ret z                   ; carry clear: not found
        ld c,a
        inc hl
        ld a,(wlen)
        cp c
        jr nz,dl_skip
        push hl
        ld de,wbuf
        ld b,c
dl_compare:
        ld a,(de)
        cp (hl)
        jr nz,dl_mismatch
        inc hl
        inc de
        djnz dl_compare
        pop de
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        scf
        ret
dl_mismatch:
        pop hl
dl_skip:
        ld b,0
        add hl,bc
        inc hl
        inc hl
        jr dl_entry

; A chord from the keyboard: the seven key bits, 1-26 for the letters a-z, or a character code.
do_key:
        di
        ld a,(key_pending)
        or a
        jr z,dk_none
        xor a
        ld (key_pending),a
        ld a,(key_chord)
        ei
        cp 27
        jp nc,speak_char
        add a,'a' - 1
        jp speak_char
dk_none:
        ei
        ret

; ---- Speech queue --------------------------------------------------------------------------
; Queue the phoneme string at HL. Callers have checked that there is room. Starts the chip if
; it is resting. Leaves interrupts enabled.
say:
        di
        ld a,(wq_count)
        cp WQ_SIZE
        jr nc,say_done
        inc a
        ld (wq_count),a
        ld a,(wq_head)
        ld c,a
        inc a
        and WQ_MASK
        ld (wq_head),a
        ld a,c
        add a,a
        add a,wq_buf & 0xFF
        ld e,a
        ld d,wq_buf >> 8
        ex de,hl
        ld (hl),e
        inc hl
        ld (hl),d
        ld a,(speaking)
        or a
        call z,speech_start
say_done:
        ei
        ret

; Take the oldest queued string into HL; carry set when the queue is empty. Interrupts off.
wq_pop:
        ld a,(wq_count)
        or a
        scf
        ret z
        dec a
        ld (wq_count),a
        ld a,(wq_tail)
        ld c,a
        inc a
        and WQ_MASK
        ld (wq_tail),a
        ld a,c
        add a,a
        add a,wq_buf & 0xFF
        ld l,a
        ld h,wq_buf >> 8
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        and a                   ; carry clear
        ret

; ---- Speech chip ---------------------------------------------------------------------------
; Bring the chip out of standby: with CTL set, latch the request mode, set inflection, rate and
; filter frequency; clear CTL; then a one-frame pause starts the request cycle. The first
; request finds the end of an empty string and moves on to the queue.
speech_start:
        ld a,1
        ld (speaking),a
        ld hl,s_none
        ld (sptr),hl
        ld a,SP_CTL | SP_ARTIC | SP_AMP
        out (SPEECH3),a
        ld a,SP_MODE
        out (SPEECH0),a
        ld a,SP_INFL
        out (SPEECH1),a
        ld a,SP_RATE
        out (SPEECH2),a
        ld a,(ff_trim)
        or 0xE0
        out (SPEECH4),a
        call speech_wake
        ld a,0xC0               ; pause, DR 11: one frame
        out (SPEECH0),a
        ret

speech_wake:
        ld a,SP_ARTIC | SP_AMP
        out (SPEECH3),a
        ret

; Rest the chip: standby, and request mode 0 so that it raises no request while resting.
speech_quiet:
        ld a,SP_CTL | SP_ARTIC | SP_AMP
        out (SPEECH3),a
        xor a
        out (SPEECH0),a
        ret

; INT1: the chip wants its next phoneme. The status port is checked first, so that a request
; withdrawn before the interrupt was taken is ignored.
isr_speech:
        push af
        push bc
        push hl
        in a,(SPEECH0)
        and 0x80
        jr z,is_done
        ld a,(speaking)
        or a
        jr z,is_idle
is_next:
        ld hl,(sptr)
        ld a,(hl)
        inc hl
        ld (sptr),hl
        cp ENDS
        jr z,is_string_end
        or 0x40
        out (SPEECH0),a
        jr is_done
is_string_end:
        call wq_pop
        jr c,is_idle
        ld (sptr),hl
        ld a,1
        ld (wake),a             ; room in the queue again
        jr is_next
is_idle:
        xor a
        ld (speaking),a
        call speech_quiet
is_done:
        pop hl
        pop bc
        pop af
        ei
        reti

; ---- Chord keyboard ------------------------------------------------------------------------
; INT2: reading the port takes the chord and releases the line. Bit 7 is not a key.
isr_key:
        push af
        in a,(KEYPORT)
        and 0x7F
        jr z,ik_done
        ld (key_chord),a
        ld a,1
        ld (key_pending),a
        ld (wake),a
ik_done:
        pop af
        ei
        reti

; ---- Timer ---------------------------------------------------------------------------------
; PRT0, 100 Hz. Reading TCR and then TMDR0L acknowledges the timer's flag.
isr_tick:
        push af
        push hl
        in0 a,(TCR)
        in0 a,(TMDR0L)
        ld hl,(ticks)
        inc hl
        ld (ticks),hl
        ld a,(flush_timer)
        or a
        jr z,it_done
        dec a
        ld (flush_timer),a
it_done:
        pop hl
        pop af
        ei
        reti

isr_none:
        ei
        reti

; ---- Serial line ---------------------------------------------------------------------------
; ASCI0: drain the receiver (each byte into the ring and echoed), then feed the transmitter:
; a pending XON/XOFF first, then the ring; with nothing left to send, TIE goes off.
isr_asci0:
        push af
        push bc
        push de
        push hl
ia_rx:
        in0 a,(STAT0)
        ld b,a
        and 0x70                ; OVRN, PE, FE
        jr z,ia_rx_ok
        in0 a,(CNTLA0)
        and 0xF7                ; EFR = 0 clears them
        out0 (CNTLA0),a
ia_rx_ok:
        bit 7,b                 ; RDRF
        jr z,ia_tx
        in0 a,(RDR0)
        call rx_store
        jr ia_rx
ia_tx:
        bit 1,b                 ; TDRE
        jr z,ia_done
        ld a,(flow_byte)
        or a
        jr z,ia_tx_ring
        out0 (TDR0),a
        xor a
        ld (flow_byte),a
        jr ia_done
ia_tx_ring:
        ld a,(tx_count)
        or a
        jr z,ia_tx_off
        dec a
        ld (tx_count),a
        ld a,(tx_tail)
        ld l,a
        inc a
        and TX_MASK
        ld (tx_tail),a
        ld a,l
        or tx_buf & 0xFF
        ld l,a
        ld h,tx_buf >> 8
        ld a,(hl)
        out0 (TDR0),a
        jr ia_done
ia_tx_off:
        ld a,0x08               ; RIE only
        out0 (STAT0),a
ia_done:
        pop hl
        pop de
        pop bc
        pop af
        ei
        reti

; A received byte (A): echo it, keep it in the ring, and ask the host to hold off when the
; ring is nearly full. A byte that finds the ring full is lost (the host ignored XOFF).
rx_store:
        ld c,a
        call tx_put
        ld a,(rx_count)
        cp RX_SIZE
        ret nc
        inc a
        ld (rx_count),a
        ld a,(rx_head)
        ld l,a
        inc a
        and RX_MASK
        ld (rx_head),a
        ld a,l
        or rx_buf & 0xFF
        ld l,a
        ld h,rx_buf >> 8
        ld (hl),c
        ld a,1
        ld (wake),a
        ld a,(rx_count)
        cp RX_HIGH
        ret c
        ld a,(xoff_sent)
        or a
        ret nz
        inc a
        ld (xoff_sent),a
        ld a,XOFF
        jr send_flow

; Queue byte C for sending. Interrupts off. Full ring: the byte is dropped.
tx_put:
        ld a,(tx_count)
        cp TX_SIZE
        ret nc
        inc a
        ld (tx_count),a
        ld a,(tx_head)
        ld l,a
        inc a
        and TX_MASK
        ld (tx_head),a
        ld a,l
        or tx_buf & 0xFF
        ld l,a
        ld h,tx_buf >> 8
        ld (hl),c
        ld a,0x09               ; RIE | TIE
        out0 (STAT0),a
        ret

; Send XON/XOFF (A) ahead of anything queued. Interrupts off.
send_flow:
        ld (flow_byte),a
        ld a,0x09               ; RIE | TIE
        out0 (STAT0),a
        ret

; Take the oldest received byte into C (carry set), or carry clear when there is none. Sends
; XON once the ring has drained after an XOFF.
rx_take:
        di
        ld a,(rx_count)
        or a
        jr z,rt_none
        dec a
        ld (rx_count),a
        ld a,(rx_tail)
        ld l,a
        inc a
        and RX_MASK
        ld (rx_tail),a
        ld a,l
        or rx_buf & 0xFF
        ld l,a
        ld h,rx_buf >> 8
        ld c,(hl)
        ld a,(xoff_sent)
        or a
        jr z,rt_got
        ld a,(rx_count)
        cp RX_LOW + 1
        jr nc,rt_got
        xor a
        ld (xoff_sent),a
        ld a,XON
        call send_flow
rt_got:
        scf
        ei
        ret
rt_none:
        ei
        ret                     ; carry clear from OR A

        .include "words.inc"
