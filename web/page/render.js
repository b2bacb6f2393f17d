// window.kvdevice.render({text, keys, seconds, rate}): the session kv_speak runs for
//   kv_speak --send TEXT --key-at S=CHORD... --seconds SECONDS --rate RATE
// with the demo firmware, offline (as fast as it runs, no audio output), in a worker
// (render-session.js). Resolves to {samples, rate, events}: samples the library's output before
// the 16-bit conversion, events the exchanged events as kv_speak's --log lines (emulated time
// first, e.g. "0.123456 W 0 2B"). A request kv_speak would refuse is rejected with a TypeError
// or RangeError.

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

let worker = null;
let nextId = 0;
const waiting = new Map();

function renderWorker() {
  if (!worker) {
    worker = new Worker('render-worker.js');
    worker.onmessage = (e) => {
      const {id, error, ...result} = e.data;
      const w = waiting.get(id);
      waiting.delete(id);
      if (error !== undefined) w.reject(new Error(error));
      else w.resolve(result);
    };
    worker.onerror = (e) => {
      for (const w of waiting.values()) w.reject(new Error(e.message || 'the render worker failed'));
      waiting.clear();
      worker = null;
    };
  }
  return worker;
}

export async function render(request = {}) {
  const checked = checkRequest(request);
  const firmware = await demoImage();
  const id = ++nextId;
  return new Promise((resolve, reject) => {
    waiting.set(id, {resolve, reject});
    renderWorker().postMessage({id, request: checked, firmware});
  });
}
