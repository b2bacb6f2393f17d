// The page: one live session of the device, run in a worker (live-worker.js) that feeds an
// AudioWorklet and is paced by the audio clock, so that it runs a short buffer ahead of what is
// heard. This thread does the rest: the controls, the serial echo, the waveform, the downloads,
// from the batches of samples and events the worker passes on. While the audio clock stands
// still (sound not yet allowed) the device waits.
import {toPcm16} from './session.js';
import {render, demoImage} from './render.js';
import {wavBlob} from './wav.js';

const AHEAD_SECONDS = 0.1;        // audio produced ahead of the audio clock
const MAX_UTTERANCE_SECONDS = 120;  // a longer utterance keeps its first two minutes
// The live mode's chord keys, bit 0 first.
const CHORD_CODES = ['KeyF', 'KeyD', 'KeyS', 'KeyA', 'KeyJ', 'KeyK', 'KeyL'];
const CHORD_TOGGLE = 'Backquote';

const $ = (id) => document.getElementById(id);
const ui = {
  soundOn: $('sound-on'), status: $('status'), alert: $('alert'),
  form: $('text-form'), text: $('text'),
  chordMode: $('chord-mode'), chordModeState: $('chord-mode-state'), keys: [...document.querySelectorAll('.key')],
  pressChord: $('press-chord'), chordValue: $('chord-value'),
  echo: $('echo'), wave: $('wave'), waveText: $('wave-text'),
  downloadWav: $('download-wav'), downloadState: $('download-state'),
  firmwareFile: $('firmware-file'), stateFile: $('state-file'), useDemo: $('use-demo'),
};

function say(text) {
  ui.status.textContent = text;
}

function warn(text) {
  ui.alert.textContent = text;
}

// ---- live session --------------------------------------------------------------------------

const live = {
  ctx: null,
  node: null,
  worker: null,      // live-worker.js: runs the session and feeds the worklet
  rate: 0,           // the running session's sample rate, 0 while none runs
  firmware: null,    // {bytes, name} of the image the session runs
  state: null,       // {bytes, name} of the state file it started from, or null
  utterance: null,   // {parts, length} while the device speaks
  last: null,        // Float64Array of the last complete utterance
  utterances: 0,     // complete utterances so far
  echoLine: [],      // bytes of the serial echo's unfinished line
  underruns: 0,
  captured: [],
  capturing: false,
  requests: new Map(),
  nextRequest: 0,
};

async function setUpAudio() {
  const ctx = new AudioContext({latencyHint: 'interactive'});
  if (!ctx.audioWorklet) {
    throw new Error('This browser gives the page no AudioWorklet (it needs https or localhost)');
  }
  await ctx.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(ctx, 'kv-player', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
  });
  node.connect(ctx.destination);
  node.port.onmessage = (e) => {
    if (e.data.type === 'captured' && live.capturing) live.captured.push(e.data.data);
  };
  node.onprocessorerror = () => warn('The sound stopped: the audio processor failed.');

  const worker = new Worker('live-worker.js');
  worker.onmessage = (e) => fromWorker(e.data);
  worker.onerror = (e) => warn(`The device stopped: ${e.message || 'its worker failed'}`);
  const feed = new MessageChannel();
  node.port.postMessage({type: 'connect', port: feed.port1}, [feed.port1]);
  worker.postMessage({type: 'connect', port: feed.port2, ahead: AHEAD_SECONDS}, [feed.port2]);

  live.ctx = ctx;
  live.node = node;
  live.worker = worker;
  ctx.onstatechange = showSoundState;
  showSoundState();
}

// A request to the worker; resolves to its reply, rejects with its error.
function ask(type, fields = {}, transfer = []) {
  const id = ++live.nextRequest;
  return new Promise((resolve, reject) => {
    live.requests.set(id, {resolve, reject});
    live.worker.postMessage({type, id, ...fields}, transfer);
  });
}

function fromWorker(m) {
  if (m.type === 'reply') {
    const r = live.requests.get(m.id);
    live.requests.delete(m.id);
    if (!r) return;
    if (m.error !== undefined) r.reject(new Error(m.error));
    else r.resolve(m);
  } else if (m.type === 'produced') {
    live.underruns = m.underruns;
    takeEvents(m.lines);
    for (const p of m.parts) {
      keepUtterance(p);
      wave.add(p);
    }
    if (live.utterance && m.idle) endUtterance();
  } else if (m.type === 'stopped') {
    warn(`The device stopped: ${m.message}`);
    live.rate = 0;
  }
}

function showSoundState() {
  const running = live.ctx && live.ctx.state === 'running';
  ui.soundOn.hidden = running;
  if (!running) say('The sound is off. Switch it on to hear the device (it waits meanwhile).');
}

// Audio may start only after a user gesture in most browsers: every control asks for it.
function wantSound() {
  if (live.ctx && live.ctx.state !== 'running') live.ctx.resume();
}

function takeEvents(lines) {
  for (const line of lines) {
    const [, kind, a] = line.split(' ');
    if (kind === 'W' && !live.utterance) live.utterance = {parts: [], length: 0};
    if (kind === 'T') echoByte(parseInt(a, 16));
  }
}

// The firmware echoes what it receives, byte by byte (the page sends UTF-8); XON and XOFF are
// its flow control, not text. A line is shown when it ends or when the device falls silent.
function echoByte(b) {
  if (b === 0x0a || b === 0x0d) {
    flushEcho();
  } else if (b === 0x08 || b === 0x7f) {
    live.echoLine.pop();
  } else if (b >= 0x20) {
    live.echoLine.push(b);
  }
}

function flushEcho() {
  if (!live.echoLine.length) return;
  const p = document.createElement('p');
  p.textContent = new TextDecoder().decode(Uint8Array.from(live.echoLine));
  ui.echo.append(p);
  while (ui.echo.childElementCount > 200) ui.echo.firstElementChild.remove();
  ui.echo.scrollTop = ui.echo.scrollHeight;
  live.echoLine = [];
}

function keepUtterance(samples) {
  const u = live.utterance;
  if (!u || u.length >= MAX_UTTERANCE_SECONDS * live.rate) return;
  u.parts.push(samples);
  u.length += samples.length;
}

function endUtterance() {
  const u = live.utterance;
  live.utterance = null;
  flushEcho();
  const all = new Float64Array(u.length);
  let at = 0;
  let peak = 0;
  for (const p of u.parts) {
    all.set(p, at);
    at += p.length;
    for (const v of p) peak = Math.max(peak, Math.abs(v));
  }
  live.last = {samples: all, rate: live.rate};
  live.utterances++;
  ui.downloadWav.disabled = false;
  const secs = (all.length / live.rate).toFixed(2);
  const db = peak > 0 ? (20 * Math.log10(peak)).toFixed(1) : '-inf';
  ui.waveText.textContent = `Last utterance: ${secs} s, peak level ${db} dB of full scale.`;
}

// Starts the device anew; on a refused firmware or state file the old session goes on.
// firmware and state are {bytes, name} (state may be null).
async function startSession(firmware, state, what) {
  if (!live.worker) return false;
  let r;
  try {
    r = await ask('start', {
      firmware: firmware.bytes, firmwareName: firmware.name,
      state: state && state.bytes, stateName: state && state.name,
      rate: live.ctx.sampleRate,
    });
  } catch (err) {
    warn(`${what} could not be used: ${err.message}`);
    return false;
  }
  live.rate = r.rate;
  live.firmware = firmware;
  live.state = state;
  live.utterance = null;
  live.echoLine = [];
  warn('');
  const waiting = live.ctx.state !== 'running'
    ? ' The sound is off: switch it on to hear the device (it waits meanwhile).' : '';
  say(`${what} running at ${r.rate} Hz.${waiting}`);
  return true;
}

// ---- waveform ------------------------------------------------------------------------------

const wave = {
  cols: new Float32Array(ui.wave.width * 2),  // min, max per column
  head: 0,
  acc: 0, lo: 0, hi: 0,
  add(samples) {
    const per = Math.max(1, Math.round((live.rate || 44100) / 100));
    for (const v of samples) {
      if (v < this.lo) this.lo = v;
      if (v > this.hi) this.hi = v;
      if (++this.acc >= per) {
        this.cols[this.head * 2] = this.lo;
        this.cols[this.head * 2 + 1] = this.hi;
        this.head = (this.head + 1) % ui.wave.width;
        this.acc = 0;
        this.lo = 0;
        this.hi = 0;
      }
    }
  },
  draw() {
    const c = ui.wave.getContext('2d');
    const w = ui.wave.width;
    const h = ui.wave.height;
    c.fillStyle = '#10151c';
    c.fillRect(0, 0, w, h);
    c.strokeStyle = '#7fd4ff';
    c.beginPath();
    for (let x = 0; x < w; x++) {
      const i = (this.head + x) % w;
      const lo = this.cols[i * 2];
      const hi = this.cols[i * 2 + 1];
      c.moveTo(x + 0.5, h / 2 - hi * h / 2);
      c.lineTo(x + 0.5, h / 2 - lo * h / 2 + 1);
    }
    c.stroke();
    requestAnimationFrame(() => this.draw());
  },
};

// ---- controls ------------------------------------------------------------------------------

function sendText(text) {
  ask('send', {text}).catch((err) => warn(`The text could not be sent: ${err.message}`));
}

function pressChord(chord) {
  ask('press', {chord})
    .then(() => say(`Chord ${chordName(chord)} pressed.`))
    .catch((err) => warn(`The chord could not be pressed: ${err.message}`));
}

function chordName(chord) {
  const keys = [];
  for (let b = 0; b < 7; b++) if (chord & (1 << b)) keys.push(b + 1);
  return `0x${chord.toString(16).toUpperCase().padStart(2, '0')} (key${keys.length > 1 ? 's' : ''} ${keys.join(', ')})`;
}

ui.soundOn.addEventListener('click', () => wantSound());

ui.form.addEventListener('submit', (e) => {
  e.preventDefault();
  wantSound();
  const text = ui.text.value;
  if (!text) return;
  // Enter ends the line, as it does on a terminal: the firmware speaks the last word at once.
  sendText(text + '\n');
  say(`Sent: ${text}`);
  ui.text.value = '';
});

// Chord mode: the seven keys pressed together form one chord, sent when all are released.
const chordKeys = {on: false, held: new Set(), chord: 0};

function setChordMode(on) {
  chordKeys.on = on;
  chordKeys.held.clear();
  chordKeys.chord = 0;
  ui.chordMode.setAttribute('aria-pressed', String(on));
  ui.chordModeState.textContent = on ? 'on' : 'off';
  say(on ? 'Chord mode on: F D S A J K L are chord keys.' : 'Chord mode off.');
}

ui.chordMode.addEventListener('click', () => {
  wantSound();
  setChordMode(!chordKeys.on);
});

document.addEventListener('keydown', (e) => {
  if (e.code === CHORD_TOGGLE && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    if (!e.repeat) {
      wantSound();
      setChordMode(!chordKeys.on);
    }
    return;
  }
  if (!chordKeys.on || e.ctrlKey || e.altKey || e.metaKey) return;
  const bit = CHORD_CODES.indexOf(e.code);
  if (bit < 0) return;
  e.preventDefault();
  if (e.repeat) return;
  wantSound();
  chordKeys.held.add(e.code);
  chordKeys.chord |= 1 << bit;
});

document.addEventListener('keyup', (e) => {
  if (!chordKeys.on || !chordKeys.held.has(e.code)) return;
  e.preventDefault();
  chordKeys.held.delete(e.code);
  if (chordKeys.held.size === 0 && chordKeys.chord) {
    pressChord(chordKeys.chord);
    chordKeys.chord = 0;
  }
});

// A key released while the page had no focus would otherwise hold the chord back for ever.
window.addEventListener('blur', () => {
  chordKeys.held.clear();
  chordKeys.chord = 0;
});

function screenChord() {
  let chord = 0;
  for (const k of ui.keys) if (k.getAttribute('aria-pressed') === 'true') chord |= 1 << Number(k.dataset.bit);
  return chord;
}

function showScreenChord() {
  const chord = screenChord();
  ui.chordValue.textContent = chord ? `Chord ${chordName(chord)}` : 'No keys chosen';
}

for (const k of ui.keys) {
  k.addEventListener('click', () => {
    k.setAttribute('aria-pressed', String(k.getAttribute('aria-pressed') !== 'true'));
    showScreenChord();
  });
}

ui.pressChord.addEventListener('click', () => {
  wantSound();
  const chord = screenChord();
  if (!chord) {
    say('Choose one or more keys first.');
    return;
  }
  pressChord(chord);
  for (const k of ui.keys) k.setAttribute('aria-pressed', 'false');
  showScreenChord();
});

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

ui.downloadWav.addEventListener('click', async () => {
  if (!live.last) return;
  download(wavBlob(await toPcm16(live.last.samples), live.last.rate), 'utterance.wav');
  say('The last utterance is downloaded as utterance.wav.');
});

ui.downloadState.addEventListener('click', async () => {
  try {
    const r = await ask('state');
    download(new Blob([r.bytes], {type: 'application/octet-stream'}), 'device-state.bin');
    say('The device\'s state is downloaded as device-state.bin.');
  } catch (err) {
    warn(`The state could not be saved: ${err.message}`);
  }
});

function readFile(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(new Uint8Array(r.result));
    r.onerror = () => reject(r.error);
    r.readAsArrayBuffer(file);
  });
}

// A file picked in `input` starts a new session with it: `pair(file)` gives the firmware and
// the state to start from, the file in its place and what runs now in the other.
function startWhenPicked(input, what, pair) {
  input.addEventListener('change', async () => {
    const file = input.files[0];
    if (!file) return;
    wantSound();
    try {
      const picked = {bytes: await readFile(file), name: file.name};
      const [firmware, state] = pair(picked);
      await startSession(firmware, state, `${what} ${file.name}`);
    } catch (err) {
      warn(`${file.name} could not be read: ${err.message}`);
    }
  });
}

startWhenPicked(ui.firmwareFile, 'The firmware', (file) => [file, live.state]);
startWhenPicked(ui.stateFile, 'The state file', (file) => [live.firmware, file]);

ui.useDemo.addEventListener('click', async () => {
  wantSound();
  ui.firmwareFile.value = '';
  ui.stateFile.value = '';
  await startSession({bytes: await demoImage(), name: 'demo.img'}, null, 'The demo firmware');
});

// ---- start ---------------------------------------------------------------------------------

// The test hook, and what the browser tests look at besides it.
const kvdevice = {
  render,
  // Starts keeping a copy of every sample the worklet plays from now on.
  capture(on) {
    live.capturing = !!on;
    live.captured = [];
    if (live.node) live.node.port.postMessage({type: 'capture', on: !!on});
  },
  captured() {
    const n = live.captured.reduce((a, p) => a + p.length, 0);
    const all = new Float32Array(n);
    let at = 0;
    for (const p of live.captured) {
      all.set(p, at);
      at += p.length;
    }
    return all;
  },
  get rate() { return live.rate; },
  get underruns() { return live.underruns; },
  get speaking() { return !!live.utterance; },
  get utterances() { return live.utterances; },
  ready: null,
  // For looking into a running page.
  debug() {
    return {audio: live.ctx && live.ctx.state, audioTime: live.ctx && live.ctx.currentTime,
            rate: live.rate, utterances: live.utterances, underruns: live.underruns};
  },
};
window.kvdevice = kvdevice;

kvdevice.ready = (async () => {
  try {
    await setUpAudio();
    const fw = {bytes: await demoImage(), name: 'demo.img'};
    if (!(await startSession(fw, null, 'The demo firmware'))) return false;
    ui.text.focus();
    return true;
  } catch (err) {
    warn(`The device could not start: ${err.message}`);
    return false;
  } finally {
    wave.draw();
  }
})();
