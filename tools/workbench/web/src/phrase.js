// SPDX-License-Identifier: GPL-2.0-or-later
// The audition's phrase from its text fields: notes one after another, curves as time:value pairs.
const STEPS = {
  C: 0,
  D: 2,
  E: 4,
  F: 5,
  G: 7,
  A: 9,
  B: 11
};
const TAIL = 0.5; // seconds after the last release, for the patch's off() to be heard
const MAX_SECONDS = 10;

export function noteNumber(word) {
  if (/^\d+$/.test(word)) return Number(word);
  const m = /^([A-Ga-g])(#|b)?(-?\d)$/.exec(word);
  if (!m) throw new Error(`"${word}" is not a note: write A4, C#5, Bb3 or a MIDI number such as 69`);
  const accidental = m[2] === '#' ? 1 : m[2] === 'b' ? -1 : 0;
  return 12 * (Number(m[3]) + 1) + STEPS[m[1].toUpperCase()] + accidental;
}

function number(text, what, low, high) {
  const v = Number(text);
  if (text === '' || !Number.isFinite(v) || v < low || v > high)
    throw new Error(`${what} "${text}" must be a number from ${low} to ${high}`);
  return v;
}

export function parseNotes(text) {
  const notes = [];
  let start = 0;
  for (const word of text.trim().split(/\s+/).filter(Boolean)) {
    const [name, length = '0.5', velocity = '100'] = word.split(':');
    const seconds = number(length, `the length of ${name}`, 0.01, MAX_SECONDS);
    if (name.toLowerCase() !== 'r') {
      notes.push({
        note: noteNumber(name),
        start,
        length: seconds,
        velocity: Math.round(number(velocity, `the velocity of ${name}`, 1, 127))
      });
    }
    start += seconds;
  }
  if (!notes.length) throw new Error('the audition has no notes: write at least one, as in A4:0.5');
  return { notes, end: start };
}

export function parseCurve(text, what, low, high) {
  const points = [];
  for (const word of text.trim().split(/\s+/).filter(Boolean)) {
    const [t, v] = word.split(':');
    points.push([number(t, `a ${what} point's time`, 0, MAX_SECONDS), number(v ?? '', `a ${what} value`, low, high)]);
  }
  return points.sort((a, b) => a[0] - b[0]);
}

export function buildPhrase({notes, bend, mod, alpha, beta}) {
  const parsed = parseNotes(notes);
  const phrase = { notes: parsed.notes, alpha, beta, seconds: Math.min(MAX_SECONDS, parsed.end + TAIL) };
  const b = parseCurve(bend, 'bend', -1, 1);
  const m = parseCurve(mod, 'mod', 0, 1);
  if (b.length) phrase.bend = b;
  if (m.length) phrase.mod = m;
  return phrase;
}

// One key of the keyboard: held for a short while, with room for its release.
export function keyPhrase(note, alpha, beta) {
  return { notes: [{ note, start: 0, length: 0.6, velocity: 100 }], alpha, beta, seconds: 1.2 };
}
