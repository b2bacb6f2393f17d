// The device's loudspeaker: an AudioWorklet processor that plays the blocks of samples the page
// sends it, in order, and reports after every quantum how much of the current session's
// samples it has played, so that the page keeps the emulation a short buffer ahead of the
// audio clock. Silence fills any gap (counted as an underrun while a session is being fed).
// With capture on, every block it plays goes back to the page as well (for the tests).
class KvPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];     // Float32Arrays not yet played
    this.offset = 0;     // samples of queue[0] already played
    this.buffered = 0;   // samples queued and not played
    this.played = 0;     // samples of this generation played
    this.generation = 0; // which session the page is feeding (each flush starts a new one)
    this.underruns = 0;  // quanta that ran out of samples while some were expected
    this.running = false; // the page is feeding a session
    this.capture = false;
    this.port.onmessage = (e) => this.receive(e.data);
  }

  receive(m) {
    if (m.type === 'samples') {
      this.queue.push(m.data);
      this.buffered += m.data.length;
      this.running = true;
    } else if (m.type === 'capture') {
      this.capture = !!m.on;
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
    // Every quantum (about 3 ms at 44.1 kHz): the page tops the buffer up in answer.
    this.port.postMessage({type: 'played', generation: this.generation, played: this.played,
                           buffered: this.buffered, underruns: this.underruns});
    return true;
  }
}

registerProcessor('kv-player', KvPlayer);
