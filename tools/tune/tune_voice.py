#!/usr/bin/python3
"""Scores the demo firmware's speech with an off-the-shelf recognizer in a closed grammar.

Each word of a list is typed on the serial line (or each letter pressed as a chord) in a fresh
kv_speak run; the greeting is cut off, the rest goes to pocketsphinx with a JSGF grammar that
holds only the list's words, and the script reports what was recognized and the score.

  tune_voice.py [--build DIR] [--words FILE] [--letters] [--espeak] [--keep DIR] [-j N]
                [--group N] [--rom IMAGE] [--lead S,S,...] [--takes N]

--group N splits the list into groups of N words, each recognized in a grammar of its own group
(a smaller vocabulary, as a 14-word test has).

--espeak scores espeak-ng on the same list instead, as a point of comparison.

--lead gives the silences put in front of each recording (default 0.2 s). The recognizer's
answer for a short word can hang on the exact start of the sound; with several leads each
recording is recognized once per lead and the score is the share of answers that were right,
which tells a real change from a chance one. --takes N does the same with N presses of each
letter at slightly different moments (so with the voice's pitch pulses falling differently).

heldout.txt is a second list for checking that what was tuned on words.txt carries over to
words that were never tuned on.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LETTERS = [chr(ord('a') + i) for i in range(26)]
# The chord goes in well after the greeting has ended.
KEY_STEP = 1500000
# Further takes press it this many instructions later each (some milliseconds).
TAKE_STEP = 7919


def read_list(path):
    words = []
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                words.append(line)
    return words


def grammar(words, path):
    alts = ' | '.join(sorted(set(words)))
    with open(path, 'w') as f:
        # The greeting "hi" may share the word's utterance; it is allowed in front and not
        # scored.
        f.write('#JSGF V1.0;\ngrammar tune;\npublic <utt> = [hi] ( %s );\n' % alts)


def speech_start(log):
    """Emulated time at which the chip's second utterance begins (the first is the greeting),
    or None when whatever followed the greeting joined its utterance."""
    starts, ctl = 0, True
    with open(log) as f:
        for line in f:
            p = line.split()
            if len(p) < 4 or p[1] != 'W' or p[2] != '3':
                continue
            now = bool(int(p[3], 16) & 0x80)
            if ctl and not now:
                starts += 1
                if starts == 2:
                    return float(p[0])
            ctl = now
    return None


def render(args, item, letters, work, take=0):
    """The item's speech, trimmed to start 50 ms before its utterance and to end 0.3 s after
    it; the lead silences are added later."""
    base = os.path.join(work, item if take == 0 else '%s.%d' % (item, take))
    raw, wav, log = base + '.raw.wav', base + '.cut.wav', base + '.log'
    if args.espeak:
        subprocess.run(['espeak-ng', '-w', raw, item], check=True)
        subprocess.run(['sox', raw, '-r', '16000', wav, 'pad', '0', '0.3'], check=True)
        return wav
    cmd = [os.path.join(args.build, 'bin', 'kv_speak'), '--rate', '16000', '-o', raw,
           '--log', log, '--seconds', '20']
    if args.rom:
        cmd += ['--rom', args.rom]
    if letters:
        cmd += ['--key', '%d=%02X' % (KEY_STEP + take * TAKE_STEP, ord(item) - ord('a') + 1)]
    else:
        cmd += ['--send', item]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = speech_start(log) or 0.0
    subprocess.run(['sox', raw, wav, 'trim', '%.3f' % max(t - 0.05, 0), 'pad', '0', '0.3'],
                   check=True)
    return wav


def with_lead(cut, lead):
    out = cut.replace('.cut.wav', '.wav' if lead == 0.2 else '.%.2f.wav' % lead)
    subprocess.run(['sox', cut, out, 'pad', '%.3f' % lead, '0'], check=True)
    return out


def recognize(wav, gram):
    r = subprocess.run(['pocketsphinx_continuous', '-infile', wav, '-jsgf', gram, '-logfn',
                        os.devnull], capture_output=True, text=True)
    return ' '.join(r.stdout.split())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build', default=os.path.join(HERE, '..', '..', 'build'))
    ap.add_argument('--words', default=os.path.join(HERE, 'words.txt'))
    ap.add_argument('--letters', action='store_true', help='the 26 letters as chords')
    ap.add_argument('--espeak', action='store_true', help='espeak-ng instead of the firmware')
    ap.add_argument('--keep', help='keep the WAV files in this folder')
    ap.add_argument('-j', type=int, default=4)
    ap.add_argument('--group', type=int, default=0, help='grammars of N words each')
    ap.add_argument('--rom', help='another firmware image, for a comparison')
    ap.add_argument('--lead', default='0.2', help='silences in front of the speech, seconds')
    ap.add_argument('--takes', type=int, default=1, help='presses of each letter')
    args = ap.parse_args()
    leads = [float(x) for x in args.lead.split(',')]

    items = LETTERS if args.letters else read_list(args.words)
    work = args.keep or tempfile.mkdtemp(prefix='tune-voice-')
    os.makedirs(work, exist_ok=True)
    size = args.group or len(items)
    grams = {}
    for start in range(0, len(items), size):
        gram = os.path.join(work, 'grammar%d.jsgf' % start)
        grammar(items[start:start + size], gram)
        for item in items[start:start + size]:
            grams[item] = gram

    def one(item):
        answers = []
        for take in range(args.takes if args.letters else 1):
            cut = render(args, item, args.letters, work, take)
            for lead in leads:
                heard = recognize(with_lead(cut, lead), grams[item]).split()
                if heard[:1] == ['hi'] and item != 'hi':
                    heard = heard[1:]
                answers.append(' '.join(heard))
        return item, answers

    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        results = list(pool.map(one, items))
    hits = 0.0
    for item, answers in results:
        share = sum(a == item for a in answers) / len(answers)
        hits += share
        mark = 'ok' if share == 1 else '--' if share == 0 else '~'
        wrong = sorted(set(a for a in answers if a != item))
        print('%-3s %-12s %s' % (mark, item, ' '.join(wrong) if wrong else item))
    print('%s/%d %s' % (('%d' if len(answers) == 1 else '%.1f') % hits, len(items),
                        'letters' if args.letters else 'words'))
    if not args.keep:
        for f in os.listdir(work):
            os.remove(os.path.join(work, f))
        os.rmdir(work)


if __name__ == '__main__':
    sys.exit(main())
