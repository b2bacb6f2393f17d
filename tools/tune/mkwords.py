#!/usr/bin/python3
"""Writes firmware/words.inc, the demo firmware's vocabulary, from firmware/lexicon.txt.

The lexicon has one entry a line:

  word     PH:n PH:n 'PH:n ...     a dictionary word (lower case, letters and apostrophes)
  =label   PH:n ...                a phoneme string that is not a dictionary word

PH is a phoneme name of phonemes.inc without its P_ prefix, n its length in frames (1-4). A
quote in front of a phoneme marks the stressed syllable's vowel (the speech interrupt raises
the pitch for it). FALL, RISE and PHRASE are the contour marks of device.inc. Every dictionary
word also gets the label w_<word> (an apostrophe becomes _), so that the firmware can name it.

  mkwords.py [--lexicon FILE] [--out FILE]
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..', '..')
FRAMES = {1: 'FR1', 2: 'FR2', 3: 'FR3', 4: 'FR4'}
MARKS = {'FALL', 'RISE', 'PHRASE'}


def phoneme_names():
    names = set()
    with open(os.path.join(ROOT, 'firmware', 'phonemes.inc')) as f:
        for line in f:
            p = line.replace(',', ' ').split()
            if len(p) >= 3 and p[0] == '.equ' and p[1].startswith('P_'):
                names.add(p[1][2:])
    return names


def encode(tokens, names, where):
    out = []
    for t in tokens:
        if t in MARKS:
            out.append(t)
            continue
        if t.startswith("'"):
            out.append('ACCENT')
            t = t[1:]
        name, _, n = t.partition(':')
        if name not in names or not n.isdigit() or int(n) not in FRAMES:
            sys.exit('%s: bad phoneme %r' % (where, t))
        out.append('P_%s+%s' % (name, FRAMES[int(n)]))
    out.append('ENDS')
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--lexicon', default=os.path.join(ROOT, 'firmware', 'lexicon.txt'))
    ap.add_argument('--out', default=os.path.join(ROOT, 'firmware', 'words.inc'))
    args = ap.parse_args()
    names = phoneme_names()
    words, strings, seen = [], [], set()
    with open(args.lexicon) as f:
        for number, line in enumerate(f, 1):
            line = line.split('#', 1)[0].split()
            if not line:
                continue
            where = '%s:%d' % (args.lexicon, number)
            key, tokens = line[0], line[1:]
            if key in seen:
                sys.exit('%s: %s given twice' % (where, key))
            seen.add(key)
            if key.startswith('='):
                strings.append((key[1:], encode(tokens, names, where)))
            elif all(c.isalpha() and c.islower() or c == "'" for c in key) and len(key) <= 15:
                words.append((key, encode(tokens, names, where)))
            else:
                sys.exit('%s: bad word %r' % (where, key))

    size = 1
    lines = []
    for word, codes in words:
        chars = ["'%s'" % c if c != "'" else '0x27' for c in word]
        last = word[-1]
        chars[-1] = ("'%s'+0x80" % last) if last != "'" else '0x27+0x80'
        label = 'w_' + word.replace("'", '_')
        lines.append('        .byte %s' % ', '.join(chars))
        lines.append('%s: .byte %s' % (label, ', '.join(codes)))
        size += len(word) + len(codes)
    out = [
        '; The demo firmware\'s vocabulary, written by tools/tune/mkwords.py from lexicon.txt:',
        '; edit the lexicon and run the script, not this file.',
        ';',
        '; Dictionary entries are the word in lower case with bit 7 set on its last letter,',
        '; followed at once by its phoneme string; a 0 byte ends the table. Phoneme bytes carry',
        '; the length in frames (FR1-FR4) and the contour marks of device.inc; ENDS ends a',
        '; string. %d words, %d bytes.' % (len(words), size),
        '',
        '        .include "phonemes.inc"',
        '',
        'dictionary:',
    ] + lines + ['        .byte 0', '']
    for label, codes in strings:
        out.append('%s: .byte %s' % (label, ', '.join(codes)))
    with open(args.out, 'w') as f:
        f.write('\n'.join(out) + '\n')
    print('%d words, dictionary %d bytes' % (len(words), size))


if __name__ == '__main__':
    main()
