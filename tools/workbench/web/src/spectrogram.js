// SPDX-License-Identifier: GPL-2.0-or-later
// A spectrogram of the audition on a canvas: short-time FFTs, 0 to 8 kHz upwards, -90 to 0 dB dark to bright.
import FFT from 'fft.js';

const SIZE = 1024;
const TOP_HZ = 8000;
const FLOOR_DB = -90;

// Black, blue, magenta, yellow, white, in 256 steps.
const PALETTE = (() => {
  const stops = [[0, 0, 0], [30, 30, 140], [170, 40, 140], [250, 200, 40], [255, 255, 255]];
  const table = new Uint8Array(256 * 3);
  for (let n = 0; n < 256; n++) {
    const p = (n / 256) * (stops.length - 1);
    const i = Math.floor(p), f = p - i, a = stops[i], b = stops[i + 1];
    for (let c = 0; c < 3; c++) table[3 * n + c] = a[c] + (b[c] - a[c]) * f;
  }
  return table;
})();

export function drawSpectrogram(canvas, {rate, samples}) {
  const ctx = canvas.getContext('2d');
  const width = canvas.width, height = canvas.height;
  const fft = new FFT(SIZE);
  const input = new Float32Array(SIZE), out = fft.createComplexArray();
  const window = Float32Array.from({ length: SIZE }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (SIZE - 1)));
  const bins = Math.min(SIZE / 2, Math.ceil((TOP_HZ * SIZE) / rate));
  const image = ctx.createImageData(width, height);
  const hop = Math.max(1, (samples.length - SIZE) / width);
  const column = new Float32Array(bins);
  for (let x = 0; x < width; x++) {
    const start = Math.floor(x * hop);
    for (let i = 0; i < SIZE; i++) input[i] = (samples[start + i] || 0) * window[i];
    fft.realTransform(out, input);
    for (let k = 0; k < bins; k++) {
      const re = out[2 * k], im = out[2 * k + 1];
      column[k] = 10 * Math.log10((re * re + im * im) / (SIZE * SIZE / 16) + 1e-12);
    }
    for (let y = 0; y < height; y++) {
      const k = Math.min(bins - 1, Math.floor(((height - 1 - y) / height) * bins));
      const n = 3 * Math.max(0, Math.min(255, Math.floor((256 * (column[k] - FLOOR_DB)) / -FLOOR_DB)));
      const o = 4 * (y * width + x);
      image.data[o] = PALETTE[n];
      image.data[o + 1] = PALETTE[n + 1];
      image.data[o + 2] = PALETTE[n + 2];
      image.data[o + 3] = 255;
    }
  }
  ctx.putImageData(image, 0, 0);
}
