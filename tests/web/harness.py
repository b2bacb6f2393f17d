"""The web page in a real browser: Debian's chromium, headless, driven by chromedriver through
selenium, with the page served from build-web/ on a loopback port. Shared by the browser tests
and the speed measurement."""

import base64
import functools
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import numpy as np

SKIP = 77  # CTest's SKIP_RETURN_CODE for this test

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'


def missing_tools():
    """What the browser tests cannot run without, or an empty list."""
    missing = []
    if not shutil.which('emcc'):
        missing.append('emscripten')
    if not os.access(CHROMIUM, os.X_OK):
        missing.append('chromium')
    if not os.access(CHROMEDRIVER, os.X_OK):
        missing.append('chromium-driver')
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append('python3-selenium')
    return missing


class _Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript',
                      '.img': 'application/octet-stream'}

    def log_message(self, *args):
        pass


class Site:
    """build-web/ served on 127.0.0.1 at a free port, for as long as the object lives."""

    def __init__(self, root):
        handler = functools.partial(_Quiet, directory=root)
        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.url = 'http://127.0.0.1:%d/' % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Browser:
    """One headless chromium with a fresh profile and its own download folder."""

    def __init__(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix='kvweb-profile-')
        self.downloads = tempfile.mkdtemp(prefix='kvweb-downloads-')
        opts = webdriver.ChromeOptions()
        opts.binary_location = CHROMIUM
        for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--autoplay-policy=no-user-gesture-required',
                     '--user-data-dir=' + self.profile):
            opts.add_argument(flag)
        if os.geteuid() == 0:
            opts.add_argument('--no-sandbox')
        opts.add_experimental_option('prefs', {
            'download.default_directory': self.downloads,
            'download.prompt_for_download': False,
        })
        opts.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=opts)
        self.driver.set_script_timeout(300)
        self.driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': self.downloads})

    def open(self, url):
        """Loads the page and waits for its live session; returns what kvdevice.ready gave."""
        self.driver.get(url)
        return self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'const wait = () => window.kvdevice && window.kvdevice.ready'
            '  ? window.kvdevice.ready.then(done, (e) => done(String(e)))'
            '  : setTimeout(wait, 20);'
            'wait();')

    def run(self, script, *args):
        """Runs an async script whose last argument is its callback; a thrown error or a
        rejected promise comes back as an AssertionError."""
        got = self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'const args = Array.from(arguments).slice(0, -1);'
            'Promise.resolve().then(() => (async (...args) => {' + script + '})(...args))'
            '  .then((v) => done({ok: v}), (e) => done({error: String(e)}));', *args)
        if 'error' in got:
            raise AssertionError('in the page: ' + got['error'])
        return got['ok']

    def console_errors(self):
        return [e for e in self.driver.get_log('browser') if e.get('level') == 'SEVERE']

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
            shutil.rmtree(self.downloads, ignore_errors=True)


# The page hands Float32Arrays over as base64 of their bytes (WebDriver has no typed arrays).
FLOATS_TO_BASE64 = '''
const floatsToBase64 = (f) => {
  const b = new Uint8Array(f.buffer, f.byteOffset, f.byteLength);
  let s = '';
  for (let i = 0; i < b.length; i += 0x8000)
    s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
  return btoa(s);
};
'''


def floats(b64):
    return np.frombuffer(base64.b64decode(b64), dtype='<f4').astype(np.float64)


def render(browser, request):
    """window.kvdevice.render(request) -> (samples as float64 of the float32 values, rate,
    events, wall seconds the render took in the page)."""
    got = browser.run(FLOATS_TO_BASE64 + '''
        const t0 = performance.now();
        const r = await window.kvdevice.render(args[0]);
        const wall = (performance.now() - t0) / 1000;
        return {samples: floatsToBase64(r.samples), rate: r.rate, events: r.events, wall,
                isFloat32: r.samples instanceof Float32Array};
    ''', request)
    assert got['isFloat32'], 'render must give a Float32Array'
    return floats(got['samples']), got['rate'], got['events'], got['wall']


def read_wav(path):
    """(int16 samples, rate) of a 16-bit mono PCM WAV with the canonical 44-byte header."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:4] == b'RIFF' and data[8:16] == b'WAVEfmt ', path + ' is not a WAV file'
    rate = int.from_bytes(data[24:28], 'little')
    size = int.from_bytes(data[40:44], 'little')
    return np.frombuffer(data[44:44 + size], dtype='<i2'), rate


def kv_speak(kv_speak_path, rom, args, workdir):
    """Runs kv_speak with the demo firmware; returns (int16 samples, rate, --log lines)."""
    out = os.path.join(workdir, 'speak.wav')
    log = os.path.join(workdir, 'speak.log')
    cmd = [kv_speak_path, '--rom', rom, '-o', out, '--log', log] + list(args)
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, 'kv_speak %s failed: %s' % (' '.join(args), r.stderr)
    pcm, rate = read_wav(out)
    with open(log) as f:
        lines = [line.rstrip('\n') for line in f if line.strip()]
    return pcm, rate, lines


def native_doubles(native_render, rom, request, workdir):
    """The native in-process render of the same request, as float64 samples."""
    out = os.path.join(workdir, 'native.f64')
    keys = ['%r=%X' % (float(at), chord) for at, chord in request.get('keys', [])]
    cmd = [native_render, rom, out, request.get('text', ''), repr(float(request.get('seconds', 120))),
           str(request.get('rate', 44100))] + keys
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, 'web_native_render failed: ' + r.stderr
    return np.fromfile(out, dtype='<f8')


def pcm16(x):
    """The library's conversion (pmx_pcm16 with gain 1): clip to [-1, 1], scale by 32767,
    truncate toward zero; NaN gives 0."""
    x = np.nan_to_num(np.asarray(x, dtype=np.float64), nan=0.0)
    return np.trunc(np.clip(x, -1.0, 1.0) * 32767.0).astype(np.int16)


def pcm16_ambiguous(f32):
    """Where a float32 sample lies within its own rounding error (and the 1e-9 by which the
    page's doubles may differ from the native ones) of a step of the 16-bit conversion, the
    double it was rounded from may have been on either side of that step."""
    f = np.asarray(f32, dtype=np.float32)
    scaled = f.astype(np.float64) * 32767.0
    err = (np.spacing(np.abs(f)).astype(np.float64) + 1e-9) * 32767.0
    step = np.round(scaled)
    # Truncation toward zero sends both sides of 0 to 0: no step there.
    return (np.abs(scaled - step) <= err) & (step != 0)


def main_guard():
    missing = missing_tools()
    if missing:
        print('browser tests skipped: missing ' + ', '.join(missing))
        sys.exit(SKIP)
