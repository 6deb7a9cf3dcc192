// SPDX-License-Identifier: GPL-2.0-or-later
// An on-screen octave and a half, played with the mouse or the computer's keys (A W S E D ... K as C to C).
const KEYS = 'awsedftgyhujkolp';
const BLACK = new Set([1, 3, 6, 8, 10]);

export class Keyboard {
  constructor(container, onNote) {
    this._onNote = onNote;
    this._octave = 4;
    this._container = container;
    this._keys = [];
    this._draw();
    document.addEventListener('keydown', (e) => this._key(e, true));
    document.addEventListener('keyup', (e) => this._key(e, false));
  }

  get base() { return 12 * (this._octave + 1); }

  _draw() {
    this._container.replaceChildren();
    this._keys = [];
    const whiteWidth = 26;
    let whites = 0;
    for (let i = 0; i < KEYS.length; i++) {
      const el = document.createElement('div');
      const black = BLACK.has(i % 12);
      el.className = `key ${black ? 'black' : 'white'}`;
      el.style.width = `${black ? 16 : whiteWidth}px`;
      el.style.left = `${black ? whites * whiteWidth - 8 : whites * whiteWidth}px`;
      if (!black) whites++;
      el.textContent = KEYS[i].toUpperCase();
      el.dataset.offset = i;
      el.addEventListener('mousedown', (e) => {
        e.preventDefault();
        this._press(i);
      });
      el.addEventListener('mouseup', () => this._release(i));
      el.addEventListener('mouseleave', () => this._release(i));
      this._container.append(el);
      this._keys.push(el);
    }
    this._container.title = `octave ${this._octave}`;
  }

  _press(i) {
    this._keys[i].classList.add('down');
    this._onNote(this.base + i);
  }

  _release(i) { this._keys[i].classList.remove('down'); }

  _key(e, down) {
    // Typing in the editor or a field is not playing.
    if (e.target.closest && e.target.closest('.cm-editor, input, select, textarea')) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const k = e.key.toLowerCase();
    if (down && (k === 'z' || k === 'x')) {
      this._octave = Math.max(0, Math.min(8, this._octave + (k === 'z' ? -1 : 1)));
      this._draw();
      return;
    }
    const i = KEYS.indexOf(k);
    if (i < 0) return;
    e.preventDefault();
    if (!down) this._release(i);
    else if (!e.repeat) this._press(i);
  }
}
