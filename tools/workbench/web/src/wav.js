// SPDX-License-Identifier: GPL-2.0-or-later
// The server's audio: base64 of a 16-bit PCM WAV file; samples as floats for the plots.
export function base64Bytes(b64) {
  const text = atob(b64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export function wavSamples(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let offset = 12, rate = 44100, channels = 1, bits = 16, format = 1;
  while (offset + 8 <= view.byteLength) {
    const id = String.fromCharCode(...bytes.subarray(offset, offset + 4));
    const size = view.getUint32(offset + 4, true);
    if (id === 'fmt ') {
      format = view.getUint16(offset + 8, true);
      channels = view.getUint16(offset + 10, true);
      rate = view.getUint32(offset + 12, true);
      bits = view.getUint16(offset + 22, true);
    } else if (id === 'data') {
      // 16-bit integers as the workbench sends them; 32-bit floats as the tracer writes them.
      const bytesPer = bits / 8;
      const read = bits === 16        ? (o) => view.getInt16(o, true) / 32768 :
          bits === 32 && format === 3 ? (o) => view.getFloat32(o, true) :
                                        null;
      if (!read) throw new Error(`the audition's WAV has ${bits}-bit samples, which the page does not read`);
      const n = Math.floor(Math.min(size, view.byteLength - offset - 8) / (bytesPer * channels));
      const samples = new Float32Array(n);
      for (let i = 0; i < n; i++) samples[i] = read(offset + 8 + bytesPer * channels * i);
      return { rate, samples };
    }
    offset += 8 + size + (size & 1);
  }
  throw new Error('the audition\'s WAV has no data');
}
