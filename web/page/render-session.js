// The offline render behind window.kvdevice.render, run in a worker of its own (so that neither
// the page nor its live session holds it up) by the host core's offline render loop: the keys
// are scheduled by emulated time, the text queued, exchanges run until the session is idle or
// `seconds` of emulated time have passed, and the audio still owed is finished. It is the
// session kv_speak runs for --send TEXT --key-at S=CHORD... --seconds SECONDS --rate RATE.
import {DeviceSession, STEP_MAX_SAMPLES} from './session.js';

export async function renderSession({text, keys, seconds, rate}, firmware) {
  const s = await DeviceSession.open({firmware, firmwareName: 'demo.img', rate});
  try {
    for (const [at, chord] of keys) s.pressAt(at, chord);
    s.send(text);

    // The samples go straight into one Float32Array that doubles when it runs short.
    let samples = new Float32Array(s.rate * 4);
    let total = 0;
    const room = () => {
      if (samples.length - total < STEP_MAX_SAMPLES) {
        const bigger = new Float32Array(samples.length * 2);
        bigger.set(samples);
        samples = bigger;
      }
    };
    const events = [];
    while (!s.idle() && s.seconds() < seconds) {
      room();
      total += s.stepInto(samples, total);
      for (const line of s.events()) events.push(line);
    }
    for (;;) {
      room();
      const n = s.finishInto(samples, total);
      if (n === 0) break;
      total += n;
    }
    for (const line of s.events()) events.push(line);
    samples = samples.slice(0, total);
    return {samples, rate: s.rate, events};
  } finally {
    s.free();
  }
}
