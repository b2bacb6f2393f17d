// window.kvdevice.render: the session kv_speak runs for
//   kv_speak --send TEXT --key-at S=CHORD... --seconds SECONDS --rate RATE
// with the demo firmware, offline (as fast as the page can run it, no audio output), by the
// host core's offline render loop: the keys are scheduled by emulated time, the text queued,
// exchanges run until the session is idle or SECONDS of emulated time have passed, and the
// audio still owed is finished. Resolves to {samples, rate, events}: samples the library's output before
// the 16-bit conversion, events the exchanged events as kv_speak's --log lines (emulated time
// first, e.g. "0.123456 W 0 2B").
import {DeviceSession} from './session.js';

let demoPromise = null;

export function demoImage() {
  if (!demoPromise) {
    demoPromise = fetch('demo.img').then((r) => {
      if (!r.ok) throw new Error(`the demo firmware could not be loaded (${r.status})`);
      return r.arrayBuffer();
    }).then((b) => new Uint8Array(b));
    demoPromise.catch(() => { demoPromise = null; });
  }
  return demoPromise;
}

// A turn of the event loop without the clamping of nested timers, so a long render leaves
// the page responsive without slowing down.
function yieldToPage() {
  return new Promise((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(0);
  });
}

// kv_speak's limits for the same options.
function checkRequest({text = '', keys = [], seconds = 120, rate = 44100}) {
  if (typeof text !== 'string') throw new TypeError('text must be a string');
  if (new TextEncoder().encode(text).length > 60000)
    throw new RangeError('text is longer than 60000 bytes');
  if (!(typeof seconds === 'number' && seconds >= 0.001 && seconds <= 3600))
    throw new RangeError('seconds must be a number from 0.001 to 3600');
  if (!(Number.isInteger(rate) && rate >= 8000 && rate <= 192000))
    throw new RangeError('rate must be a whole number of Hz, 8000 to 192000');
  if (!Array.isArray(keys)) throw new TypeError('keys must be an array of [seconds, chord] pairs');
  for (const k of keys) {
    if (!Array.isArray(k) || k.length !== 2) throw new TypeError('each key is a [seconds, chord] pair');
    const [at, chord] = k;
    if (!(typeof at === 'number' && at >= 0 && at <= 3600))
      throw new RangeError('a key time must be a number of seconds from 0 to 3600');
    if (!(Number.isInteger(chord) && chord >= 0 && chord <= 0x7f))
      throw new RangeError('a chord is a whole number from 0 to 0x7F (the seven key bits)');
  }
  return {text, keys, seconds, rate};
}

export async function render(request = {}) {
  const {text, keys, seconds, rate} = checkRequest(request);
  const firmware = await demoImage();
  const s = await DeviceSession.open({firmware, firmwareName: 'demo.img', rate});
  try {
    for (const [at, chord] of keys) s.pressAt(at, chord);
    s.send(text);

    const parts = [];
    let total = 0;
    const events = [];
    let sliceStart = performance.now();
    for (;;) {
      if (s.idle() || s.seconds() >= seconds) break;
      const got = s.step();
      if (got.length) {
        parts.push(got);
        total += got.length;
      }
      for (const line of s.events()) events.push(line);
      if (performance.now() - sliceStart > 40) {
        await yieldToPage();
        sliceStart = performance.now();
      }
    }
    for (let tail = s.finish(); tail.length; tail = s.finish()) {
      parts.push(tail);
      total += tail.length;
    }
    for (const line of s.events()) events.push(line);

    const samples = new Float32Array(total);
    let at = 0;
    for (const p of parts) {
      samples.set(p, at);
      at += p.length;
    }
    return {samples, rate: s.rate, events};
  } finally {
    s.free();
  }
}
