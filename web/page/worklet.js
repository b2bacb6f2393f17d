// The device's loudspeaker: an AudioWorklet processor that plays the blocks of samples the live
// session's worker sends it, in order, and reports to that worker after every quantum how much
// of the current session's samples it has played, so that the emulation stays a short buffer
// ahead of the audio clock. Silence fills any gap (counted as an underrun while a session is
// being fed). The page connects the two with a MessagePort ('connect'); with capture on, every
// block played goes back to the page as well (for the tests).
class KvPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];     // Float32Arrays not yet played
    this.offset = 0;     // samples of queue[0] already played
    this.buffered = 0;   // samples queued and not played
    this.played = 0;     // samples of this generation played
    this.generation = 0; // which session the worker is feeding (each flush starts a new one)
    this.underruns = 0;  // quanta that ran out of samples while some were expected
    this.running = false; // the worker is feeding a session
    this.capture = false;
    this.feed = null;     // the port to the live session's worker
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'connect') {
        this.feed = m.port;
        this.feed.onmessage = (f) => this.receive(f.data);
      } else if (m.type === 'capture') {
        this.capture = !!m.on;
      }
    };
  }

  receive(m) {
    if (m.type === 'samples') {
      this.queue.push(m.data);
      this.buffered += m.data.length;
      this.running = true;
    } else if (m.type === 'flush') {
      this.generation = m.generation;
      this.played = 0;
      this.queue = [];
      this.offset = 0;
      this.buffered = 0;
      this.running = false;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let filled = 0;
    while (filled < out.length && this.queue.length) {
      const head = this.queue[0];
      const n = Math.min(out.length - filled, head.length - this.offset);
      out.set(head.subarray(this.offset, this.offset + n), filled);
      filled += n;
      this.offset += n;
      if (this.offset === head.length) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    if (filled < out.length) {
      out.fill(0, filled);
      if (this.running) this.underruns++;
    }
    for (let c = 1; c < outputs[0].length; c++) outputs[0][c].set(out);
    this.buffered -= filled;
    this.played += filled;
    if (this.capture && filled) {
      this.port.postMessage({type: 'captured', data: out.slice(0, filled)});
    }
    // Every quantum (about 3 ms at 44.1 kHz): the worker tops the buffer up in answer.
    if (this.feed) {
      this.feed.postMessage({type: 'played', generation: this.generation, played: this.played,
                             buffered: this.buffered, underruns: this.underruns});
    }
    return true;
  }
}

registerProcessor('kv-player', KvPlayer);
