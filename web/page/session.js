// One device session inside the WebAssembly module: the machine linked into the page and the
// speech model, through the host core's C interface (kvhost.h). Files given to a session are
// written to the module's in-memory file system only; nothing is sent anywhere.

export const STEP_MAX_SAMPLES = 1024;  // KVHOST_MAX_STEP_SAMPLES

let modulePromise = null;

// The module is created once per page and shared by every session.
export function loadModule() {
  if (!modulePromise) {
    // createKvDevice comes from kvdevice.js, loaded by the page before its scripts.
    modulePromise = globalThis.createKvDevice();
  }
  return modulePromise;
}

let fileSerial = 0;

export class DeviceSession {
  // Starts a session; throws an Error with kvhost_new's message when the firmware or state
  // file is refused.
  // firmwareName and stateName are what messages call the files (the user's own names).
  static async open({firmware, state = null, rate = 44100, firmwareName = 'firmware.img',
                     stateName = 'state.bin'}) {
    const M = await loadModule();
    return new DeviceSession(M, firmware, state, rate, firmwareName, stateName);
  }

  constructor(M, firmware, state, rate, firmwareName, stateName) {
    this.M = M;
    // Each session's files in a folder of their own, named as the user knows them, so that a
    // message from the host core reads "... in notes.txt".
    const dir = `/session-${++fileSerial}`;
    const clean = (name, other) => {
      const n = String(name).replace(/[/\\\0]/g, '_');
      return n && n !== '.' && n !== '..' && n !== other ? n : `file-${fileSerial}`;
    };
    const fwName = clean(firmwareName, '');
    const stName = state ? clean(stateName, fwName) : '';
    M.FS.mkdir(dir);
    M.FS.chdir(dir);
    M.FS.writeFile(fwName, firmware);
    if (state) M.FS.writeFile(stName, state);

    const msgSize = 512;
    const msg = M._malloc(msgSize);
    const fw = this._cstring(fwName);
    const st = this._cstring(stName);
    M.HEAPU8[msg] = 0;
    const h = M._kvweb_open(fw, st, rate, msg, msgSize);
    const message = M.UTF8ToString(msg);
    M._free(msg);
    M._free(fw);
    M._free(st);
    // The session has read both files: the copies need not stay.
    M.FS.unlink(fwName);
    if (state) M.FS.unlink(stName);
    M.FS.chdir('/');
    M.FS.rmdir(dir);
    if (!h) throw new Error(message || 'the device could not be started');

    this.h = h;
    this.rate = M._kvhost_rate(h);
    this.out = M._malloc(STEP_MAX_SAMPLES * 8);
    this.line = M._malloc(128);
  }

  _cstring(s) {
    const n = this.M.lengthBytesUTF8(s) + 1;
    const p = this.M._malloc(n);
    this.M.stringToUTF8(s, p, n);
    return p;
  }

  _bytes(bytes) {
    const p = this.M._malloc(Math.max(1, bytes.length));
    this.M.HEAPU8.set(bytes, p);
    return p;
  }

  // Queues text (a string, sent as UTF-8) or bytes for the firmware's serial line.
  send(text) {
    const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : text;
    const p = this._bytes(bytes);
    const r = this.M._kvhost_send(this.h, p, bytes.length);
    this.M._free(p);
    if (r < 0) throw new Error(this.error());
  }

  press(chord) {
    if (this.M._kvhost_press(this.h, chord & 0x7f) < 0) throw new Error(this.error());
  }

  pressAt(seconds, chord) {
    if (this.M._kvhost_press_at(this.h, seconds, chord & 0x7f) < 0) throw new Error(this.error());
  }

  // One exchange; returns a Float64Array copy of its samples (possibly empty).
  step() {
    const n = this.M._kvhost_step(this.h, this.out);
    if (n < 0) throw new Error(this.error());
    return this.M.HEAPF64.slice(this.out >> 3, (this.out >> 3) + n);
  }

  // As step and finish, but the samples go into `into` (any typed array) from `at` on, with
  // no copy of their own; `into` must have room for STEP_MAX_SAMPLES there. Returns the count.
  stepInto(into, at) {
    const n = this.M._kvhost_step(this.h, this.out);
    if (n < 0) throw new Error(this.error());
    into.set(this.M.HEAPF64.subarray(this.out >> 3, (this.out >> 3) + n), at);
    return n;
  }

  finishInto(into, at) {
    const n = this.M._kvhost_finish(this.h, this.out);
    if (n < 0) throw new Error(this.error());
    into.set(this.M.HEAPF64.subarray(this.out >> 3, (this.out >> 3) + n), at);
    return n;
  }

  finish() {
    const n = this.M._kvhost_finish(this.h, this.out);
    if (n < 0) throw new Error(this.error());
    return this.M.HEAPF64.slice(this.out >> 3, (this.out >> 3) + n);
  }

  idle() {
    return this.M._kvhost_idle(this.h) !== 0;
  }

  keysPending() {
    return this.M._kvhost_keys_pending(this.h);
  }

  seconds() {
    return this.M._kvweb_seconds(this.h);
  }

  // The events exchanged since the last call, as kv_speak's --log lines.
  events() {
    const lines = [];
    for (;;) {
      const n = this.M._kvweb_next_event_line(this.h, this.line, 128);
      if (n <= 0) break;
      lines.push(this.M.UTF8ToString(this.line, n));
    }
    return lines;
  }

  // The device's state file: RAM, the whole flash and the trailer the input state had.
  state() {
    const size = Number(this.M._kvhost_state(this.h, 0, 0));
    if (size < 0) throw new Error(this.error());
    const p = this.M._malloc(size);
    const got = Number(this.M._kvhost_state(this.h, p, size));
    const bytes = got > 0 ? this.M.HEAPU8.slice(p, p + got) : null;
    this.M._free(p);
    if (!bytes) throw new Error(this.error());
    return bytes;
  }

  error() {
    return this.M.UTF8ToString(this.M._kvhost_error(this.h));
  }

  free() {
    if (!this.h) return;
    this.M._kvhost_free(this.h);
    this.M._free(this.out);
    this.M._free(this.line);
    this.h = 0;
  }
}

// 16-bit PCM by the library's own conversion (gain 1, clipped, truncated toward zero), so a
// downloaded WAV holds what kv_speak would write.
export async function toPcm16(samples) {
  const M = await loadModule();
  const n = samples.length;
  const inp = M._malloc(Math.max(1, n) * 8);
  const out = M._malloc(Math.max(1, n) * 2);
  M.HEAPF64.set(samples, inp >> 3);
  M._pmx_pcm16(inp, n, 1.0, out);
  const pcm = new Int16Array(M.HEAPU8.buffer.slice(out, out + n * 2));
  M._free(inp);
  M._free(out);
  return pcm;
}
