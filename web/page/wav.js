// A 16-bit mono PCM WAV file, as kv_speak writes one: the canonical 44-byte header, then the
// samples little-endian.
export function wavBlob(pcm, rate) {
  const data = pcm.length * 2;
  const buf = new ArrayBuffer(44 + data);
  const v = new DataView(buf);
  const tag = (at, s) => { for (let i = 0; i < 4; i++) v.setUint8(at + i, s.charCodeAt(i)); };
  tag(0, 'RIFF');
  v.setUint32(4, 36 + data, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  v.setUint32(16, 16, true);        // format chunk size
  v.setUint16(20, 1, true);         // PCM
  v.setUint16(22, 1, true);         // mono
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true);  // bytes per second
  v.setUint16(32, 2, true);         // bytes per frame
  v.setUint16(34, 16, true);        // bits per sample
  tag(36, 'data');
  v.setUint32(40, data, true);
  new Int16Array(buf, 44).set(pcm);  // the page runs little-endian, as every browser does
  return new Blob([buf], {type: 'audio/wav'});
}
