// The offline render behind window.kvdevice.render, run in a worker of its own (so that neither
// the page nor its live session holds it up) by the host core's offline render loop: the keys
// are scheduled by emulated time, the text queued, exchanges run until the session is idle or
// `seconds` of emulated time have passed, and the audio still owed is finished. It is the
// session kv_speak runs for --send TEXT --key-at S=CHORD... --seconds SECONDS --rate RATE.
import {DeviceSession} from './session.js';

export async function renderSession({text, keys, seconds, rate}, firmware) {
  const s = await DeviceSession.open({firmware, firmwareName: 'demo.img', rate});
  try {
    for (const [at, chord] of keys) s.pressAt(at, chord);
    s.send(text);

    const parts = [];
    let total = 0;
    const events = [];
    while (!s.idle() && s.seconds() < seconds) {
      const got = s.step();
      if (got.length) {
        parts.push(got);
        total += got.length;
      }
      for (const line of s.events()) events.push(line);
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
