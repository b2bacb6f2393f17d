// The live session's worker: it owns the device session and feeds the AudioWorklet through a
// port of its own, so that nothing the page's main thread does (input, layout, a render for the
// tests) can hold up the sound. The worklet reports after every quantum it plays; each report
// tops its buffer up with exchanges of the session. Every batch it produces goes to the page as
// well, with the events exchanged meanwhile, for the echo, the waveform and the downloads.
importScripts('kvdevice.js');

const sessionModule = import('./session.js');

let session = null;
let feed = null;         // MessagePort to the worklet
let ahead = 0;           // seconds of audio to keep queued in the worklet
let generation = 0;      // the worklet counts what it plays per session: which one this is
let sent = 0;            // samples of this session sent to the worklet

function reply(id, fields) {
  postMessage({type: 'reply', id, ...fields});
}

function fromWorklet(m) {
  if (m.type !== 'played' || !session || m.generation !== generation) return;
  const target = Math.ceil(ahead * session.rate);
  let queued = sent - m.played;
  const parts = [];
  const lines = [];
  let idle = false;
  // At most 64 exchanges per report, so that a long stall does not turn into a long burst.
  for (let i = 0; queued < target && i < 64; i++) {
    let got;
    try {
      got = session.step();
    } catch (err) {
      postMessage({type: 'stopped', message: err.message});
      session.free();
      session = null;
      return;
    }
    for (const line of session.events()) lines.push(line);
    if (got.length) {
      const f = Float32Array.from(got);
      feed.postMessage({type: 'samples', data: f}, [f.buffer]);
      sent += got.length;
      queued += got.length;
      parts.push(got);
    }
    idle = session.idle();
  }
  if (parts.length || lines.length) {
    postMessage({type: 'produced', parts, lines, idle, underruns: m.underruns},
                parts.map((p) => p.buffer));
  }
}

async function start(id, m) {
  const {DeviceSession} = await sessionModule;
  let s;
  try {
    s = await DeviceSession.open(m);
  } catch (err) {
    reply(id, {error: err.message});
    return;
  }
  if (session) session.free();
  session = s;
  sent = 0;
  generation++;
  feed.postMessage({type: 'flush', generation});
  reply(id, {rate: s.rate});
}

onmessage = async (e) => {
  const m = e.data;
  try {
    switch (m.type) {
    case 'connect':
      feed = m.port;
      ahead = m.ahead;
      feed.onmessage = (f) => fromWorklet(f.data);
      break;
    case 'start':
      await start(m.id, m);
      break;
    case 'send':
      if (!session) throw new Error('the device is not running');
      session.send(m.text);
      reply(m.id, {});
      break;
    case 'press':
      if (!session) throw new Error('the device is not running');
      session.press(m.chord);
      reply(m.id, {});
      break;
    case 'state':
      if (!session) throw new Error('the device is not running');
      {
        const bytes = session.state();
        postMessage({type: 'reply', id: m.id, bytes}, [bytes.buffer]);
      }
      break;
    }
  } catch (err) {
    reply(m.id, {error: err.message});
  }
};
