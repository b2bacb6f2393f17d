"""The device's web page in headless chromium, against the native build.

usage: test_web.py SITE KV_SPEAK DEMO_IMAGE NATIVE_RENDER
  SITE           build-web/ (bash scripts/web.sh builds it)
  KV_SPEAK       the native kv_speak
  DEMO_IMAGE     the native build's demo firmware (the page serves its own copy of it)
  NATIVE_RENDER  web_native_render: the same render natively, as doubles

Exits 77 (skipped) when emscripten, chromium, chromedriver or selenium is missing.
"""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import np  # noqa: E402

SITE = KV_SPEAK = DEMO = NATIVE_RENDER = None


def speech_figures(x, rate):
    """Level, length and voiced fraction of what was said: 10 ms frames louder than -40 dB of
    full scale are speech; the length runs from the first to the last of them; a speech frame is
    voiced when the 30 ms around it correlates with itself at a pitch period (70-400 Hz) by more
    than half."""
    x = np.asarray(x, dtype=np.float64)
    hop = rate // 100
    n = len(x) // hop
    if n == 0:
        return {'level_db': -200.0, 'seconds': 0.0, 'voiced': 0.0}
    frames = x[:n * hop].reshape(n, hop)
    rms = np.sqrt(np.mean(frames * frames, axis=1))
    active = np.nonzero(rms > 0.01)[0]
    if len(active) == 0:
        return {'level_db': -200.0, 'seconds': 0.0, 'voiced': 0.0}
    first, last = active[0], active[-1]
    span = x[first * hop:(last + 1) * hop]
    level = 20 * np.log10(np.sqrt(np.mean(span * span)))
    lo, hi = rate // 400, rate // 70
    voiced = 0
    for f in active:
        w = x[max(0, f * hop - hop):f * hop + 2 * hop]
        w = w - w.mean()
        energy = np.dot(w, w)
        if len(w) <= hi or energy <= 0:
            continue
        best = max(np.dot(w[:-lag], w[lag:]) for lag in range(lo, hi + 1))
        if best / energy > 0.5:
            voiced += 1
    return {'level_db': float(level), 'seconds': (last - first + 1) / 100.0,
            'voiced': voiced / len(active)}


class Page(unittest.TestCase):
    """One browser and one served page for every test; each test loads the page afresh."""

    @classmethod
    def setUpClass(cls):
        cls.site = harness.Site(SITE)
        cls.browser = harness.Browser()
        cls.work = tempfile.TemporaryDirectory(prefix='kvweb-')

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.site.close()
        cls.work.cleanup()

    def load(self):
        ready = self.browser.open(self.site.url)
        self.assertIs(ready, True, 'the live session did not start: %r (%s)' % (
            ready, self.browser.driver.find_element('id', 'alert').text))

    def wait_for(self, script, what, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            got = self.browser.driver.execute_script(script)
            if got:
                return got
            time.sleep(0.05)
        self.fail('timed out waiting for ' + what)

    def native(self, args):
        return harness.kv_speak(KV_SPEAK, DEMO, args, self.work.name)

    def live_utterance(self, act):
        """Waits for the greeting to end, then does `act` and returns what the worklet played
        from then until the device has finished speaking (a float64 copy of its float32s)."""
        b = self.browser
        self.wait_for('return kvdevice.utterances >= 1 && !kvdevice.speaking', 'the greeting')
        b.driver.execute_script('kvdevice.capture(true)')
        before = b.driver.execute_script('return kvdevice.utterances')
        act()
        self.wait_for('return kvdevice.utterances > %d && !kvdevice.speaking' % before,
                      'the device to speak and finish')
        # What was produced is still in the worklet's short buffer: let it play out.
        time.sleep(0.3)
        got = b.run(harness.FLOATS_TO_BASE64 + '''
            const f = kvdevice.captured();
            kvdevice.capture(false);
            return floatsToBase64(f);''')
        return harness.floats(got)


class Loading(Page):
    def test_page_loads_without_console_errors(self):
        self.load()
        self.assertEqual(self.browser.console_errors(), [])
        rate = self.browser.driver.execute_script('return kvdevice.rate')
        self.assertGreaterEqual(rate, 8000)

    def test_bad_files_get_a_message_and_the_device_goes_on(self):
        cases = [
            ('firmware-file', 'notes.txt', b'shopping list\n' * 2000,
             'notes.txt is not a device firmware image'),
            ('state-file', 'short.bin', bytes(786433), 'cannot read state short.bin'),
        ]
        for field, name, content, message in cases:
            with self.subTest(field):
                self.load()
                path = os.path.join(self.work.name, name)
                with open(path, 'wb') as f:
                    f.write(content)
                self.browser.driver.find_element('id', field).send_keys(path)
                alert = self.wait_for("return document.getElementById('alert').textContent",
                                      'the message about ' + name)
                self.assertIn(name + ' could not be used', alert)
                self.assertIn(message, alert)
                # The demo firmware still runs: a chord still speaks.
                samples = self.live_utterance(self.press_key_1)
                self.assertGreater(speech_figures(samples, self.rate())['seconds'], 0.1)

    def press_key_1(self):
        d = self.browser.driver
        d.find_elements('css selector', '.key')[0].click()
        d.find_element('id', 'press-chord').click()

    def rate(self):
        return self.browser.driver.execute_script('return kvdevice.rate')


class LiveSpeech(Page):
    def test_typed_text_sounds_like_the_native_run(self):
        from selenium.webdriver.common.keys import Keys
        self.load()
        rate = self.browser.driver.execute_script('return kvdevice.rate')
        box = self.browser.driver.find_element('id', 'text')
        page = speech_figures(self.live_utterance(
            lambda: box.send_keys('hello world' + Keys.ENTER)), rate)
        # The native run says the greeting and then the same line without a pause: its speech
        # of the line starts where it parts from a run with no text.
        with_text = self.native(['--send', 'hello world\n', '--rate', str(rate)])[0] / 32767.0
        greeting = self.native(['--rate', str(rate)])[0] / 32767.0
        common = min(len(with_text), len(greeting))
        start = int(np.argmax(with_text[:common] != greeting[:common]))
        self.assertGreater(start, 0)
        native = speech_figures(with_text[start:], rate)
        self.assertAlmostEqual(page['seconds'], native['seconds'], delta=0.1 * native['seconds'])
        self.assertAlmostEqual(page['level_db'], native['level_db'], delta=1.5)
        self.assertAlmostEqual(page['voiced'], native['voiced'], delta=0.1)
        self.assertGreater(page['voiced'], 0.3)
        echo = self.browser.driver.find_element('id', 'echo').text
        self.assertIn('hello world', echo)

    def test_chords_speak(self):
        from selenium.webdriver.common.action_chains import ActionChains
        self.load()
        d = self.browser.driver
        rate = d.execute_script('return kvdevice.rate')

        def keyboard_chord():
            body = d.find_element('tag name', 'body')
            body.send_keys('`')  # chord mode on
            ActionChains(d).key_down('f').key_down('s').key_up('f').key_up('s').perform()

        def screen_chord():
            keys = d.find_elements('css selector', '.key')
            keys[0].click()
            keys[2].click()
            d.find_element('id', 'press-chord').click()

        for name, act in (('keyboard', keyboard_chord), ('on-screen buttons', screen_chord)):
            with self.subTest(name):
                samples = self.live_utterance(act)
                figures = speech_figures(samples, rate)
                self.assertGreater(figures['seconds'], 0.1)
                self.assertIn('Chord 0x05', d.find_element('id', 'status').text)


class RenderHook(Page):
    CASES = [
        ('text', {'text': 'hello world'}, ['--send', 'hello world']),
        ('text at 16 kHz', {'text': 'yes no', 'rate': 16000}, ['--send', 'yes no', '--rate', '16000']),
        ('cut short', {'text': 'hello world', 'seconds': 0.7}, ['--send', 'hello world', '--seconds', '0.7']),
        ('greeting only', {}, []),
        ('keys by time', {'keys': [[0.5, 5], [1.25, 0x41]]}, ['--key-at', '0.5=05', '--key-at', '1.25=41']),
        ('text and a key', {'text': 'no', 'keys': [[2, 0x1A]], 'seconds': 30},
         ['--send', 'no', '--key-at', '2=1A', '--seconds', '30']),
    ]

    def test_samples_and_events_match_kv_speak(self):
        self.load()
        for name, request, args in self.CASES:
            with self.subTest(name):
                samples, rate, events, _ = harness.render(self.browser, request)
                pcm, native_rate, native_events = self.native(args)
                self.assertEqual(rate, native_rate)
                self.assertEqual(len(samples), len(pcm))
                mine = harness.pcm16(samples)
                differ = mine != pcm
                # A sample may differ only where the float32 could have come from either side
                # of a step of the conversion, and then by that one step.
                explained = harness.pcm16_ambiguous(samples) & (np.abs(mine.astype(int) - pcm) == 1)
                self.assertFalse(np.any(differ & ~explained),
                                 'samples differ at %s' % np.nonzero(differ & ~explained)[0][:10])
                self.assertGreater(np.max(np.abs(pcm)), 1000)
                self.assertEqual(events, native_events)
                # Before the conversion: the page's doubles are the native ones to 1e-9 of the
                # peak, and the hook's float32s are those doubles rounded.
                ref = harness.native_doubles(NATIVE_RENDER, DEMO, request, self.work.name)
                self.assertEqual(len(ref), len(samples))
                peak = np.max(np.abs(ref))
                rounding = 0.5 * np.spacing(np.maximum(np.abs(samples), np.abs(ref)).astype(np.float32))
                excess = np.abs(samples - ref) - rounding.astype(np.float64)
                self.assertLessEqual(np.max(excess), 1e-9 * peak)

    def test_bad_requests_are_refused(self):
        self.load()
        for request in ({'rate': 100}, {'seconds': 0}, {'keys': [[1, 200]]}, {'keys': [5]},
                        {'text': 5}):
            with self.subTest(request=request):
                with self.assertRaises(AssertionError):
                    harness.render(self.browser, request)


class Downloads(Page):
    def download(self, button, name, arrived, what):
        """Once the greeting has ended, clicks `button` and waits up to 30 s for the file `name`
        to arrive in the browser's downloads (`arrived(path)` true); returns its path."""
        self.load()
        self.wait_for('return kvdevice.utterances >= 1 && !kvdevice.speaking', 'the greeting')
        self.browser.driver.find_element('id', button).click()
        path = os.path.join(self.browser.downloads, name)
        end = time.monotonic() + 30
        while not arrived(path):
            self.assertLess(time.monotonic(), end, 'the %s was not downloaded' % what)
            time.sleep(0.1)
        return path

    def test_downloaded_state_starts_kv_speak(self):
        def whole(p):  # the state file's two sizes: without and with a clock record
            return os.path.exists(p) and os.path.getsize(p) in (0x240000, 0x240040)
        path = self.download('download-state', 'device-state.bin', whole, 'state file')
        pcm, _, _ = self.native(['--state-in', path, '--send', 'yes'])
        self.assertGreater(np.max(np.abs(pcm)), 1000)

    def test_last_utterance_downloads_as_wav(self):
        path = self.download('download-wav', 'utterance.wav', os.path.exists, 'WAV file')
        time.sleep(0.2)
        pcm, rate = harness.read_wav(path)
        self.assertEqual(rate, self.browser.driver.execute_script('return kvdevice.rate'))
        self.assertGreater(speech_figures(pcm / 32767.0, rate)['seconds'], 0.1)

if __name__ == '__main__':
    harness.main_guard()
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    SITE, KV_SPEAK, DEMO, NATIVE_RENDER = (os.path.abspath(a) for a in sys.argv[1:5])
    if not os.path.exists(os.path.join(SITE, 'index.html')):
        sys.exit('no web page in %s: build it with bash scripts/web.sh' % SITE)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
