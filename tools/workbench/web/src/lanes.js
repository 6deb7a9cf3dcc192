// SPDX-License-Identifier: GPL-2.0-or-later
// The chip's registers at every frame, one lane each as tobrelund-trace --plot draws them, and the waveform
// below them; the lanes share one cursor, whose frame the registers panel shows.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
export const noteName = (midi) =>
    `${NOTE_NAMES[((Math.round(midi) % 12) + 12) % 12]}${Math.floor(Math.round(midi) / 12) - 1}`;

const num = (v) => (v === null || v === undefined || v === '' ? null : Number(v));
const frameTime = (f) => num(f.time ?? f.t);

function columns(frames) {
  const t = [], pitch = [], level = [], envLevel = [], noise = [], env = [], restart = [], tone = [], noiseOn = [],
        envOn = [];
  for (const f of frames) {
    t.push(frameTime(f));
    const hz = num(f.tone_hz);
    pitch.push(hz > 0 ? 69 + 12 * Math.log2(hz / 440) : null);
    const mode = num(f.level_mode);
    level.push(mode ? null : num(f.level));
    envLevel.push(mode ? 15 : null);
    noise.push(num(f.noise_period));
    env.push(num(f.env_period));
    restart.push(num(f.env_restart) ? num(f.env_period) : null);
    tone.push(num(f.tone) ? 2 : null);
    noiseOn.push(num(f.noise) ? 1 : null);
    envOn.push(mode ? 0 : null);
  }
  return { t, pitch, level, envLevel, noise, env, restart, tone, noiseOn, envOn };
}

const stepped = uPlot.paths.stepped({ align: 1 });
const BLUE = '#1f4fbf';

function laneOptions(title, width, height, series, scale, extra = {}) {
  return {
    width,
    height,
    legend: { show: false },
    cursor: { sync: { key: 'workbench' }, drag: { x: false, y: false }, points: { show: false } },
    scales: { x: { time: false }, y: scale },
    axes: [{ show: false }, { size: 44, font: '10px system-ui', values: extra.values, splits: extra.splits }],
    series: [{}, ...series],
    hooks: extra.hooks || {},
    padding: [4, 8, 0, 0],
    title,
  };
}

export class Lanes {
  constructor(container, onFrame) {
    this._container = container;
    this._onFrame = onFrame;
    this._plots = [];
  }

  show(frames, audio, releases) {
    for (const p of this._plots) p.destroy();
    this._plots = [];
    this._container.replaceChildren();
    this._frames = frames;
    const width = Math.max(320, this._container.clientWidth - 4);
    const c = columns(frames);
    const times = c.t;
    const hover = {
      setCursor: [(u) => {
        if (u.cursor.left == null || u.cursor.left < 0) return;
        this._onFrame(this.frameAt(u.posToVal(u.cursor.left, 'x')));
      }],
      draw: [(u) => {
        // The releases, as the tracer marks them.
        const ctx = u.ctx;
        ctx.save();
        ctx.strokeStyle = '#c33';
        ctx.setLineDash([4, 3]);
        ctx.lineWidth = 1;
        for (const r of releases) {
          const x = u.valToPos(r, 'x', true);
          ctx.beginPath();
          ctx.moveTo(x, u.bbox.top);
          ctx.lineTo(x, u.bbox.top + u.bbox.height);
          ctx.stroke();
        }
        ctx.restore();
      }],
    };
    const finite = c.pitch.filter((v) => v !== null);
    const low = finite.length ? Math.floor(Math.min(...finite)) - 2 : 57,
          high = finite.length ? Math.ceil(Math.max(...finite)) + 2 : 81;
    const line = (label, extra = {}) =>
        ({ label, stroke: BLUE, width: 1.5, paths: stepped, spanGaps: false, points: { show: false }, ...extra });
    const lanes = [
      ['pitch', [c.pitch], [line('pitch')], { range: [low, high] },
        { values: (u, vals) => vals.map((v) => (Number.isInteger(v) ? noteName(v) : '')) }],
      ['level (0 to 15; shaded: envelope)', [c.level, c.envLevel],
        [line('level'), line('envelope', { stroke: 'transparent', fill: 'rgba(31,79,191,0.25)' })], { range: [0, 15.5] }],
      ['noise period (0 to 31)', [c.noise], [line('noise period')], { range: [0, 32] }],
      ['envelope period (dots: restarts)', [c.env, c.restart],
        [line('envelope period'), { label: 'restart', stroke: '#c33', paths: () => null, points: { show: true, size: 6, fill: '#c33' } }],
        { range: (u, min, max) => [0, Math.max(1, max * 1.1)] }],
      ['flags: tone, noise, envelope', [c.tone, c.noiseOn, c.envOn],
        [line('tone', { width: 6 }), line('noise', { width: 6, stroke: '#7a4' }), line('envelope', { width: 6, stroke: '#a47' })],
        { range: [-0.5, 2.5] }, { values: (u, vals) => vals.map((v) => ['env', 'noise', 'tone'][v] ?? ''), splits: () => [0, 1, 2] }],
    ];
    for (const [title, data, series, scale, extra = {}] of lanes) {
      const el = document.createElement('div');
      el.className = 'lane';
      el.dataset.lane = title.split(' ')[0];
      this._container.append(el);
      this._plots.push(
          new uPlot(laneOptions(title, width, 58, series, scale, {...extra, hooks: hover }), [times, ...data], el));
    }
    if (audio) this._waveform(audio, width, hover);
    this._playhead = document.createElement('div');
    this._playhead.className = 'playhead';
    this._container.append(this._playhead);
  }

  // Where the audition playing has come to (seconds), or null when it is not playing.
  playhead(seconds) {
    const plot = this._plots[0];
    if (!plot || !this._playhead) return;
    if (seconds === null) {
      this._playhead.style.display = 'none';
      return;
    }
    const box = this._container.getBoundingClientRect(), over = plot.over.getBoundingClientRect();
    this._playhead.style.display = 'block';
    this._playhead.style.left = `${over.left - box.left + plot.valToPos(seconds, 'x')}px`;
  }

  _waveform({ rate, samples }, width, hooks) {
    // Two points per pixel column (its minimum and maximum) draw the same picture as every sample, much faster.
    const columns = Math.min(samples.length, width * 2);
    const per = samples.length / columns;
    const t = new Float64Array(columns * 2), v = new Float32Array(columns * 2);
    for (let i = 0; i < columns; i++) {
      let lo = 1, hi = -1;
      for (let j = Math.floor(i * per); j < Math.floor((i + 1) * per); j++) {
        lo = Math.min(lo, samples[j]);
        hi = Math.max(hi, samples[j]);
      }
      t[2 * i] = t[2 * i + 1] = (i * per) / rate;
      v[2 * i] = lo;
      v[2 * i + 1] = hi;
    }
    const el = document.createElement('div');
    el.className = 'lane';
    el.dataset.lane = 'waveform';
    this._container.append(el);
    const options = laneOptions(
        'waveform (-1 to 1)', width, 100, [{ label: 'waveform', stroke: '#222', width: 1, points: { show: false } }],
        { range: [-1, 1] }, { hooks });
    options.axes[0] = { show: true, size: 24, font: '10px system-ui', values: (u, vals) => vals.map((s) => `${s} s`) };
    this._plots.push(new uPlot(options, [Array.from(t), Array.from(v)], el));
  }

  frameAt(seconds) {
    const frames = this._frames || [];
    let lo = 0, hi = frames.length - 1;
    if (hi < 0) return null;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (frameTime(frames[mid]) <= seconds) lo = mid;
      else hi = mid - 1;
    }
    return frames[lo];
  }
}

// The registers panel's text for one frame.
export function registersText(f) {
  if (!f) return 'Hover a frame to see its registers.';
  const hz = num(f.tone_hz);
  const pitch = hz > 0 ? ` (${hz.toFixed(1)} Hz, ${noteName(69 + 12 * Math.log2(hz / 440))})` : '';
  const lines = [
    `frame ${f.frame}  t ${num(frameTime(f)).toFixed(3)} s${
        num(f.off) !== null ? `  released ${f.off} frames ago` : ''}`,
    `A.toneperiod ${f.tone_period}${pitch}  A.level ${f.level}  A.levelmode ${f.level_mode}  A.toneflag ${
        f.tone}  A.noiseflag ${f.noise}`,
    `chip.noiseperiod ${f.noise_period}  chip.envperiod ${f.env_period}  chip.envshape ${f.env_shape}${
        num(f.env_restart) ? ' (restarted)' : ''}`,
  ];
  if (f.printed) lines.push(`printed: ${f.printed}`);
  if (f.errors) lines.push(`log: ${f.errors}`);
  return lines.join('\n');
}
