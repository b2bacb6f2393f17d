; Demo firmware for the talking device: a Z8S180 driving an SSI-263 speech chip.
;
; After reset it maps its RAM, starts a 100 Hz timer tick, programs serial channel 0 for
; 9600 baud 8N1, says a greeting, and then speaks
;   - every chord received from the chord keyboard (INT2, port 0x40), as a letter or digit;
;   - the text arriving on the serial line: words it knows whole, anything else letter by
;     letter, numbers as they are read ("1234": one thousand two hundred thirty-four, up to
;     999 999 999, longer ones and those with a leading zero digit by digit; "3.14": three
;     point one four); accented letters (UTF-8 or Latin-1) as their base letter, other
;     characters as a break between words. Each received byte is echoed; XOFF/XON hold the
;     host back while the receive ring is nearly full.
;
; Every utterance gets a pitch contour: a phrase starts high and declines, stressed syllables
; are accented, a sentence's last word falls, a question's rises; punctuation makes pauses.
;
; The user's controls, as chords (1-26 stay the letters) and as serial escape sequences:
;   chord 27 / 28    slower / faster             ESC r 1-9, ESC r + or -   speech rate
;   chord 29 / 30    lower / higher pitch        ESC p 1-9, ESC p + or -   pitch
;   chord '<' / '>'  quieter / louder            ESC v 1-9, ESC v + or -   volume
;   chord 31         say the last utterance again           ESC a
;   chord DEL (7F)   stop speaking at once, drop unspoken text   ESC s
; A chord that changes a setting says the new level (1-9). Rate level 9 is 2.5 times as fast
; as the default 5. The settings live in RAM and hold across utterances, and a reset keeps
; them when they are intact (a saved state's). An escape sequence that is not one of these is
; dropped up to the byte that breaks it, which is taken as text. A repeat says the first 64
; strings (words, pauses, letters) of the last utterance.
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
        call settings_restore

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
; Sleeps until an interrupt leaves work, then takes chords, a repeat, and received text while
; the speech queue has room for them. Work left by an interrupt that lands between the test
; and the HALT waits for the next one, the 10 ms tick at the latest.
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
        ld a,(stop_req)
        or a
        call nz,stop_forget
        ld a,(rep_req)
        or a
        call nz,repeat_start
        ld a,(wq_count)
        cp WQ_ROOM + 1
        jr nc,main_loop         ; the speech interrupt wakes us when it has taken a string
        ld a,(key_pending)
        or a
        jr z,main_repeat
        call do_key
        jr main_next
main_repeat:
        ld a,(rep_active)
        or a
        jr z,main_rx
        call repeat_feed
        jr main_next
main_rx:
        call rx_take
        jr nc,main_loop
        ld a,c
        call text_char
        jr main_next

; Timer work for the main loop: text typed without anything after it is spoken once the line
; has been quiet for FLUSH_TICKS, as the end of a sentence.
housekeeping:
        ld a,(flush_timer)
        or a
        ret nz
        ld a,(wlen)
        ld hl,ndigits
        or (hl)
        ld hl,point_pending
        or (hl)
        ld hl,utf_lead
        or (hl)
        ld hl,frac_mode
        or (hl)
        ret z
        ld a,(wq_count)
        cp WQ_ROOM + 1
        ret nc
        call utf_resolve
        xor a
        ld (point_pending),a
        ld a,FALL
        jp flush_token

; Speech was stopped from an interrupt: forget the word or number being read.
stop_forget:
        xor a
        ld (stop_req),a
        ld (wlen),a
        ld (ndigits),a
        ld (frac_mode),a
        ld (point_pending),a
        ld (utf_lead),a
        ld (utf_need),a
        ret

; ---- Text to speech ------------------------------------------------------------------------
; One received character (A). Bytes from 0x80 up are UTF-8 sequences or Latin-1 letters;
; letters (and apostrophes) collect into a word; digits into a number; punctuation ends them
; with a pause and, at a sentence's end, a fall or a rise; anything else ends them too.
text_char:
        ld b,a
        ld a,FLUSH_TICKS
        ld (flush_timer),a
        ld a,(utf_need)
        or a
        jr z,tc_byte
        ld a,b
        and 0xC0
        cp 0x80
        jr nz,tc_broken
; A continuation byte. The first one after a lead of C3-C5 tells the letter (U+00C0-U+017F).
        ld a,(utf_lead)
        or a
        jr z,tc_more
        sub 0xC3
        cp 3
        ld c,0
        jr nc,tc_first
        rrca                    ; (lead - C3) * 64
        rrca
        ld c,a
        ld a,b
        and 0x3F
        add a,c
        ld e,a
        ld d,0
        ld hl,accent_tab
        add hl,de
        ld c,(hl)
tc_first:
        ld a,c
        ld (utf_char),a
        xor a
        ld (utf_lead),a
tc_more:
        ld hl,utf_need
        dec (hl)
        ret nz
        ld a,(utf_char)
        or a
        jr nz,tc_ascii
tc_sign:
        ld a,' '                ; a character with no letter to say separates words
        jr tc_ascii
; The byte is no continuation: a lone lead byte was a Latin-1 letter; a sequence cut short is
; dropped. Either way the byte itself is read afresh.
tc_broken:
        push bc
        call utf_resolve
        pop bc
        xor a
        ld (utf_need),a
tc_byte:
        ld a,b
        cp 0x80
        jr c,tc_ascii
        cp 0xC0
        jr c,tc_sign            ; a Latin-1 sign or a stray continuation byte
        ld (utf_lead),a
        ld c,1                  ; C0-DF: one continuation byte; E0-EF two; F0-FF three
        cp 0xE0
        jr c,tc_need
        inc c
        cp 0xF0
        jr c,tc_need
        inc c
tc_need:
        ld a,c
        ld (utf_need),a
        ret

tc_ascii:
        cp 'A'
        jr c,tc_not_upper
        cp 'Z' + 1
        jr nc,tc_not_upper
        or 0x20
tc_not_upper:
        ld b,a
; A '.' after digits is a decimal point when a digit follows, else the end of a sentence.
        ld a,(point_pending)
        or a
        jr z,tc_class
        xor a
        ld (point_pending),a
        ld a,b
        call is_digit
        jr nc,tc_sentence_end
        push bc
        xor a
        call flush_token
        ld hl,w_point
        call say
        pop bc
        ld a,1
        ld (frac_mode),a
        jr tc_class
tc_sentence_end:
        push bc
        ld a,'.'
        call tc_punct
        pop bc
tc_class:
        ld a,b
        cp 0x27                 ; apostrophe, as in "don't"
        jp z,tc_letter
        cp 'a'
        jr c,tc_not_letter
        cp 'z' + 1
        jp c,tc_letter
tc_not_letter:
        call is_digit
        jr c,tc_digit
        cp '.'
        jr nz,tc_punct
        ld a,(ndigits)
        or a
        ld a,'.'
        jr z,tc_punct
        ld a,(frac_mode)
        or a
        ld a,'.'
        jr nz,tc_punct
        ld a,1
        ld (point_pending),a
        ret
; Punctuation (A): what ends a sentence falls (a question rises) and pauses long; a comma,
; semicolon or colon pauses shorter; anything else just ends the word.
tc_punct:
        ld c,FALL
        cp '.'
        jr z,tc_sentence
        cp '!'
        jr z,tc_sentence
        ld c,RISE
        cp '?'
        jr z,tc_sentence
        ld hl,s_comma
        cp ','
        jr z,tc_phrase
        cp ';'
        jr z,tc_phrase
        cp ':'
        jr z,tc_phrase
        xor a
        jp flush_token
tc_phrase:
        push hl
        xor a
        call flush_token
        pop hl
        jp say
tc_sentence:
        ld a,c
        call flush_token
        ld hl,s_stop
        jp say

tc_digit:
        sub '0'
        ld b,a
        ld a,(wlen)
        or a
        jr z,tc_digit_word
        push bc
        xor a
        call flush_word
        pop bc
tc_digit_word:
        ld a,(frac_mode)
        or a
        ld a,b
        jp nz,say_digit         ; after a decimal point: one digit at a time
        ld a,(ndigits)
        cp NUM_MAX
        jr c,tc_digit_add
        push bc
        xor a
        call flush_number       ; an over-long number is read in pieces
        pop bc
tc_digit_add:
        ld a,(ndigits)
        ld e,a
        inc a
        ld (ndigits),a
        ld d,0
        ld hl,nbuf
        add hl,de
        ld (hl),b
        ret

tc_letter:
        ld b,a
        ld a,(ndigits)
        ld hl,frac_mode
        or (hl)
        jr z,tc_letter_word
        push bc
        xor a
        call flush_token        ; "42nd": the number first
        pop bc
tc_letter_word:
        ld a,(wlen)
        cp WORD_MAX
        jr c,tc_append
        push bc
        xor a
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

; Carry set when A is an ASCII digit.
is_digit:
        cp '0'
        ccf
        ret nc
        cp '9' + 1
        ret

; A lead byte still waiting is a Latin-1 letter: take it as its base letter.
utf_resolve:
        ld a,(utf_lead)
        or a
        ret z
        sub 0xC0
        ld e,a
        ld d,0
        xor a
        ld (utf_lead),a
        ld (utf_need),a
        ld hl,accent_tab
        add hl,de
        ld a,(hl)
        or a
        jp nz,tc_ascii
        ld a,' '
        jp tc_ascii

; End the word or number being read (A: 0, or the contour mark, FALL or RISE, that goes in
; front of it). Digits after a decimal point have been spoken already; they get their pause.
flush_token:
        ld (tok_contour),a
        call fw_keep
        call flush_number
        xor a
        ld (tok_contour),a
        ld a,(frac_mode)
        or a
        ret z
        xor a
        ld (frac_mode),a
        ld hl,s_gap
        jp say

; The contour mark for the word or number about to be queued, once.
say_contour:
        ld a,(tok_contour)
        or a
        ret z
        ld hl,s_fall
        cp FALL
        jr z,sc_mark
        ld hl,s_rise
sc_mark:
        xor a
        ld (tok_contour),a
        jp say

; Speak the collected word: whole when the dictionary has it, else letter by letter; then a
; pause between words. A is the contour mark for it, or 0.
flush_word:
        ld (tok_contour),a
fw_keep:
        ld a,(wlen)
        or a
        ret z
        call say_contour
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

; Speak the collected number as it is read, then a pause. Numbers of more than nine digits,
; and those of several digits with a leading zero (codes, not amounts), digit by digit.
flush_number:
        ld a,(ndigits)
        or a
        ret z
        call say_contour
        ld a,(ndigits)
        ld b,a
        cp 10
        jr nc,fn_digits
        dec a
        jr z,fn_amount
        ld a,(nbuf)
        or a
        jr z,fn_digits
fn_amount:
; Right-align the digits in num9 behind leading zeros.
        ld hl,num9
        ld a,9
        sub b
        jr z,fn_copy
        ld c,a
fn_pad:
        ld (hl),0
        inc hl
        dec c
        jr nz,fn_pad
fn_copy:
        ex de,hl
        ld hl,nbuf
        ld c,b
        ld b,0
        ldir
        ld hl,num9
        ld de,w_million
        call say_group
        ld hl,num9 + 3
        ld de,w_thousand
        call say_group
        ld hl,num9 + 6
        ld de,0
        call say_group
        ld hl,num9              ; nothing said: the number is zero
        ld b,9
        xor a
fn_zero:
        or (hl)
        inc hl
        djnz fn_zero
        or a
        jr nz,fn_done
        xor a
        call say_digit
        jr fn_done
fn_digits:
        ld hl,nbuf
fn_digit:
        ld a,(hl)
        push bc
        push hl
        call say_digit
        pop hl
        pop bc
        inc hl
        djnz fn_digit
fn_done:
        xor a
        ld (ndigits),a
        ld hl,s_gap
        jp say

; Say the three digits at HL as a number below a thousand, then the word at DE (none when 0):
; nothing at all for 000.
say_group:
        ld a,(hl)
        inc hl
        or (hl)
        inc hl
        or (hl)
        ret z
        dec hl
        dec hl
        push de
        ld a,(hl)               ; hundreds
        inc hl
        or a
        jr z,sg_tens
        push hl
        call say_digit
        ld hl,w_hundred
        call say
        pop hl
sg_tens:
        ld a,(hl)               ; tens
        inc hl
        ld c,(hl)               ; ones
        or a
        jr z,sg_ones
        cp 1
        jr nz,sg_ty
        ld a,c                  ; ten to nineteen
        ld hl,teen_tab
        call table_entry
        call say
        jr sg_scale
sg_ty:
        sub 2
        push bc
        ld hl,tens_tab
        call table_entry
        call say
        pop bc
sg_ones:
        ld a,c
        or a
        call nz,say_digit
sg_scale:
        pop hl
        ld a,h
        or l
        ret z
        jp say

; Say the digit A (0-9) as its word.
say_digit:
        ld hl,digit_tab
        call table_entry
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
; An entry is the word with bit 7 set on its last letter, then its phoneme string up to ENDS;
; a 0 byte ends the table.
dict_lookup:
        ld hl,dictionary
dl_entry:
        ld a,(hl)
        or a
        ret z                   ; carry clear: not found
        ld de,wbuf
        ld a,(wlen)
        ld b,a
dl_compare:
        ld a,(hl)
        and 0x7F
        ex de,hl
        cp (hl)
        ex de,hl
        jr nz,dl_skip_word
        ld a,(hl)
        inc hl
        inc de
        bit 7,a
        jr nz,dl_last
        djnz dl_compare
        jr dl_skip_word         ; the typed word is a prefix of the entry
dl_last:
        dec b
        jr nz,dl_skip_codes     ; the entry is a prefix of the typed word
        scf
        ret
dl_skip_word:
        ld a,(hl)
        inc hl
        bit 7,a
        jr z,dl_skip_word
dl_skip_codes:
        ld a,(hl)
        inc hl
        cp ENDS
        jr nz,dl_skip_codes
        jr dl_entry

; ---- Chords and settings -------------------------------------------------------------------
; A chord from the keyboard: the seven key bits, 1-26 for the letters a-z, 27-31 and '<' '>'
; the controls, or a character code.
do_key:
        di
        ld a,(key_pending)
        or a
        jr z,dk_none
        xor a
        ld (key_pending),a
        ld a,(key_chord)
        ei
        ld hl,rate_level
        ld c,-1
        cp CHORD_SLOWER
        jr z,dk_setting
        ld c,1
        cp CHORD_FASTER
        jr z,dk_setting
        ld hl,pitch_level
        ld c,-1
        cp CHORD_LOWER
        jr z,dk_setting
        ld c,1
        cp CHORD_HIGHER
        jr z,dk_setting
        ld hl,vol_level
        ld c,-1
        cp CHORD_QUIETER
        jr z,dk_setting
        ld c,1
        cp CHORD_LOUDER
        jr z,dk_setting
        cp CHORD_REPEAT
        jp z,repeat_start
        cp 27
        jp nc,speak_char
        add a,'a' - 1
        jp speak_char
dk_none:
        ei
        ret
; One level up or down (C), then the new level is said.
dk_setting:
        ld a,(hl)
        add a,c
        di
        call set_level
        ei
        ld a,(hl)
        add a,'0'
        jp speak_char

; Setting at HL = level A, kept within 1-9; the speech interrupt sends it to the chip with
; the next phoneme. Interrupts off.
set_level:
        or a
        jr nz,sl_low_ok
        inc a
sl_low_ok:
        cp LEVEL_MAX + 1
        jr c,sl_high_ok
        ld a,LEVEL_MAX
sl_high_ok:
        ld (hl),a
; Register values for the settings: reg3_on from the volume; settings_new for the interrupt;
; and the check byte that lets them outlive a reset.
settings_apply:
        push hl
        ld a,(rate_level)
        ld hl,pitch_level
        add a,(hl)
        inc hl
        add a,(hl)
        xor SETTINGS_KEY
        ld (settings_check),a
        ld a,(vol_level)
        ld hl,vol_tab - 1
        call level_value
        or SP_ARTIC
        ld (reg3_on),a
        ld a,1
        ld (settings_new),a
        pop hl
        ret

; At reset: the settings found in RAM when their check byte matches and every level is 1-9
; (a saved state's), else the defaults.
settings_restore:
        ld hl,rate_level
        ld b,3
        xor a
sr_level:
        ld c,(hl)
        add a,c
        dec c
        ld d,a
        ld a,c
        cp LEVEL_MAX            ; a level less one must be 0-8
        ld a,d
        jr nc,sr_default
        inc hl
        djnz sr_level
        xor SETTINGS_KEY
        cp (hl)
        jr z,settings_apply
sr_default:
        ld a,RATE_DEFAULT
        ld (rate_level),a
        ld a,PITCH_DEFAULT
        ld (pitch_level),a
        ld a,VOL_DEFAULT
        ld (vol_level),a
        jr settings_apply

; A = the byte at HL + A (a level's entry of a table at HL + 1).
level_value:
        push de
        ld e,a
        ld d,0
        add hl,de
        ld a,(hl)
        pop de
        ret

; Register 2 for the rate setting.
rate_reg:
        push hl
        ld a,(rate_level)
        ld hl,rate_tab - 1
        call level_value
        pop hl
        ret

; Register 1 at the voice's pitch.
base_pitch:
        push hl
        ld a,(pitch_level)
        ld hl,pitch_tab - 1
        call level_value
        pop hl
        ret

; Rate levels 1-9 as register 2: RATE in bits 7-4 (a frame is 4096 * (16 - RATE) clocks of
; the chip, 41 ms at the default), the low inflection bits below.
rate_tab:
        .byte 0x00 | SP_INFL_LOW, 0x20 | SP_INFL_LOW, 0x40 | SP_INFL_LOW, 0x50 | SP_INFL_LOW
        .byte 0x60 | SP_INFL_LOW, 0x80 | SP_INFL_LOW, 0xA0 | SP_INFL_LOW, 0xB0 | SP_INFL_LOW
        .byte 0xC0 | SP_INFL_LOW
; Pitch levels 1-9 as register 1: about 92, 98, 104, 111, 120, 130, 142, 156 and 173 Hz.
pitch_tab:
        .byte 0x55, 0x5F, 0x69, 0x73, 0x7D, 0x87, 0x91, 0x9B, 0xA5
; Volume levels 1-9 as the chip's amplitude.
vol_tab:
        .byte 3, 4, 6, 7, 9, 10, 12, 13, 15

; ---- Stop and repeat -----------------------------------------------------------------------
; Stop speaking at once: empty the queue, put the chip to rest, and drop the text received
; but not yet spoken (the main loop forgets the word it was reading). Interrupts off.
do_stop:
        call speech_cut
        xor a
        ld (rx_count),a
        ld a,(rx_head)
        ld (rx_tail),a
        ld a,(xoff_sent)
        or a
        jr z,ds_flag
        xor a
        ld (xoff_sent),a
        ld a,XON
        call send_flow
ds_flag:
        ld a,1
        ld (stop_req),a
        ld (wake),a
        ret

; Silence the chip and empty the speech queue. Interrupts off.
speech_cut:
        xor a
        ld (wq_count),a
        ld (wq_head),a
        ld (wq_tail),a
        ld (rep_active),a
        ld hl,s_none
        ld (sptr),hl
        ld a,(speaking)
        or a
        ret z
        xor a
        ld (speaking),a
        jp speech_quiet

; Say the last utterance again, from its start; what is being said now is cut off.
repeat_start:
        di
        xor a
        ld (rep_req),a
        call speech_cut
        ld a,(rep_count)
        or a
        jr z,rs_none
        xor a
        ld (rep_pos),a
        inc a
        ld (rep_active),a
rs_none:
        ei
        ret

; Queue the next string of the repeated utterance.
repeat_feed:
        ld a,(rep_pos)
        ld hl,rep_count
        cp (hl)
        jr nc,rf_done
        inc a
        ld (rep_pos),a
        dec a
        add a,a
        add a,rep_buf & 0xFF
        ld l,a
        ld h,rep_buf >> 8
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        jp say
rf_done:
        xor a
        ld (rep_active),a
        ret

; ---- Speech queue --------------------------------------------------------------------------
; Queue the phoneme string at HL. Callers have checked that there is room. Starts the chip if
; it is resting, and keeps the string for a repeat: an utterance that starts afresh replaces
; the one kept. Strings queued after a stop, before the main loop has seen it, are dropped.
; Leaves interrupts enabled.
say:
        di
        ld a,(stop_req)
        or a
        jr nz,say_done
        ld a,(wq_count)
        cp WQ_SIZE
        jr nc,say_done
        ld a,(rep_active)
        or a
        jr nz,say_queue
        ld a,(speaking)
        or a
        jr nz,say_keep
        ld (rep_count),a
say_keep:
        ld a,(rep_count)
        cp REP_SIZE
        jr nc,say_queue
        inc a
        ld (rep_count),a
        dec a
        add a,a
        add a,rep_buf & 0xFF
        ld e,a
        ld d,rep_buf >> 8
        ex de,hl
        ld (hl),e
        inc hl
        ld (hl),d
        ex de,hl
say_queue:
        ld a,(wq_count)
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
; request finds the end of an empty string and moves on to the queue. Each utterance starts a
; new phrase of the pitch contour.
; The pause runs at the chip's fastest rate, one frame of 4096 clocks (4 ms), so that the
; first sound follows the key or the text at once; the first phoneme brings the user's rate
; back, as after a change of the settings.
speech_start:
        ld a,1
        ld (speaking),a
        ld hl,s_none
        ld (sptr),hl
        call phrase_start
        ld a,1
        ld (settings_new),a
        ld a,(reg3_on)
        or SP_CTL
        out (SPEECH3),a
        ld a,SP_MODE
        out (SPEECH0),a
        call base_pitch
        out (SPEECH1),a
        call rate_reg
        and 0x0F                ; the inflection bits
        or SP_RATE_LEAD_IN
        out (SPEECH2),a
        ld a,(ff_trim)
        or 0xE0
        out (SPEECH4),a
        call speech_wake
        ld a,0xC0               ; pause, DR 11: one frame
        out (SPEECH0),a
        ret

speech_wake:
        ld a,(reg3_on)
        out (SPEECH3),a
        ret

; Rest the chip: standby, and request mode 0 so that it raises no request while resting.
speech_quiet:
        ld a,(reg3_on)
        or SP_CTL
        out (SPEECH3),a
        xor a
        out (SPEECH0),a
        ret

phrase_start:
        ld a,DECL_TOP
        ld (decl),a
        xor a
        ld (accent),a
        ld (contour),a
        ld (contour_acc),a
        ret

; INT1: the chip wants its next phoneme. The status port is checked first, so that a request
; withdrawn before the interrupt was taken is ignored. Each phoneme goes with its pitch in
; register 1, and with the rate and volume when a setting has changed.
isr_speech:
        push af
        push bc
        push de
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
        cp MARKS
        jr nc,is_mark
        ld b,a
        call pitch_out
        ld a,b
        bit 6,a
        jr nz,is_even
        or 0x40
        out (SPEECH0),a
        jr is_done
is_even:
        and 0xBF
        out (SPEECH0),a
        jr is_done
is_mark:
        cp ACCENT
        jr nz,is_contour
        ld (accent),a
        jr is_next
is_contour:
        cp PHRASE
        jr nz,is_turn
        call phrase_start
        jr is_next
is_turn:
        ld (contour),a
        jr is_next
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
        pop de
        pop bc
        pop af
        ei
        reti

; The pitch for the phoneme in B, into register 1: the voice's pitch, plus what is left of the
; phrase's declination, the accent, and the fall or rise so far. Pauses leave the contour
; where it is. Changes A, C, DE.
pitch_out:
        ld a,(settings_new)
        or a
        jr z,po_pitch
        xor a
        ld (settings_new),a
        call rate_reg
        out (SPEECH2),a
        ld a,(reg3_on)
        out (SPEECH3),a
po_pitch:
        ld a,b
        and 0x3F
        ret z                   ; a pause
        ld a,(contour)
        ld c,a
        ld a,(contour_acc)
        ld e,a
        ld a,c
        cp FALL
        jr nz,po_rise
        ld a,e
        cp -FALL_MAX + FALL_STEP
        jp m,po_turned
        sub FALL_STEP
        jr po_turned
po_rise:
        cp RISE
        jr nz,po_turned
        ld a,e
        cp RISE_MAX - RISE_STEP + 1
        jp p,po_turned
        add a,RISE_STEP
po_turned:
        ld (contour_acc),a
        ld e,a
        ld a,(decl)
        or a
        jr z,po_decl
        dec a
        ld (decl),a
po_decl:
        sub DECL_TOP / 2
        add a,e
        ld e,a
        ld a,(accent)
        or a
        jr z,po_sum
        xor a
        ld (accent),a
        ld a,ACCENT_UP
po_sum:
        add a,e
        ld e,a
        call base_pitch
        add a,e
        out (SPEECH1),a
        ret

; ---- Chord keyboard ------------------------------------------------------------------------
; INT2: reading the port takes the chord and releases the line. Bit 7 is not a key. The stop
; chord acts at once, here.
isr_key:
        push af
        in a,(KEYPORT)
        and 0x7F
        jr z,ik_done
        cp CHORD_STOP
        jr nz,ik_keep
        push bc
        push de
        push hl
        call do_stop
        pop hl
        pop de
        pop bc
        jr ik_done
ik_keep:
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

; A received byte (A): echo it, read escape sequences at once (so that a stop is not held up
; behind the text it stops), keep anything else in the ring, and ask the host to hold off when
; the ring is nearly full. A byte that finds the ring full is lost (the host ignored XOFF).
rx_store:
        ld c,a
        call tx_put
        ld a,(esc_state)
        or a
        jr nz,rs_escape
        ld a,c
        cp ESC
        jr nz,rs_text
        ld a,1
        ld (esc_state),a
        ret
rs_escape:
        dec a
        jr nz,rs_level
; After ESC: s stops, a repeats; r, p and v take a level.
        ld a,c
        cp ESC
        ret z
        xor a
        ld (esc_state),a
        ld a,c
        or 0x20
        cp 's'
        jp z,do_stop
        cp 'a'
        jr nz,rs_setting
        ld (rep_req),a
        ld (wake),a
        ret
rs_setting:
        cp 'r'
        jr z,rs_letter
        cp 'p'
        jr z,rs_letter
        cp 'v'
        jr nz,rs_text
rs_letter:
        ld (esc_cmd),a
        ld a,2
        ld (esc_state),a
        ret
; The level: 1-9, or + and - for one up or down.
rs_level:
        ld (esc_state),a        ; 0
        ld a,(esc_cmd)
        ld hl,rate_level
        cp 'r'
        jr z,rs_which
        ld hl,pitch_level
        cp 'p'
        jr z,rs_which
        ld hl,vol_level
rs_which:
        ld a,c
        cp '+'
        jr z,rs_up
        cp '-'
        jr z,rs_down
        sub '1'
        cp LEVEL_MAX
        jr nc,rs_text
        inc a
        jp set_level
rs_up:
        ld a,(hl)
        inc a
        jp set_level
rs_down:
        ld a,(hl)
        dec a
        jp set_level
rs_text:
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

; ---- Tables ---------------------------------------------------------------------------------
letter_tab:
        .word l_a, l_b, l_c, l_d, l_e, l_f, l_g, l_h, l_i, l_j, l_k, l_l, l_m
        .word l_n, l_o, l_p, l_q, l_r, l_s, l_t, l_u, l_v, l_w, l_x, l_y, l_z
digit_tab:
        .word w_zero, w_one, w_two, w_three, w_four, w_five, w_six, w_seven, w_eight, w_nine
teen_tab:
        .word w_ten, w_eleven, w_twelve, w_thirteen, w_fourteen, w_fifteen, w_sixteen
        .word w_seventeen, w_eighteen, w_nineteen
tens_tab:
        .word w_twenty, w_thirty, w_forty, w_fifty, w_sixty, w_seventy, w_eighty, w_ninety

; The base letter of each character from U+00C0 to U+017F (Latin-1's letters, then Latin
; Extended-A), 0 for the two signs among them. Latin-1 bytes C0-FF index its first 64 entries.
accent_tab:
        .ascii "aaaaaaaceeeeiiii"   ; U+00C0
        .ascii "dnooooo"            ; U+00D0
        .byte 0                     ; multiplication sign
        .ascii "ouuuuyts"
        .ascii "aaaaaaaceeeeiiii"   ; U+00E0
        .ascii "dnooooo"            ; U+00F0
        .byte 0                     ; division sign
        .ascii "ouuuuyty"
        .ascii "aaaaaaccccccccdd"   ; U+0100
        .ascii "ddeeeeeeeeeegggg"   ; U+0110
        .ascii "gggghhhhiiiiiiii"   ; U+0120
        .ascii "iiiijjkkklllllll"   ; U+0130
        .ascii "lllnnnnnnnnnoooo"   ; U+0140
        .ascii "oooorrrrrrssssss"   ; U+0150
        .ascii "ssttttttuuuuuuuu"   ; U+0160
        .ascii "uuuuwwyyyzzzzzzs"   ; U+0170

        .include "words.inc"
