// SPDX-License-Identifier: GPL-2.0-or-later
// Plays the server's WAV files in the page.
export class Sound {
  constructor() {
    this._context = null;
    this._playing = null;
  }

  get context() {
    // Created at first use: a browser lets a page start audio only after the user did something.
    if (!this._context) this._context = new AudioContext();
    if (this._context.state === 'suspended') this._context.resume();
    return this._context;
  }

  decode(bytes) {
    return this.context.decodeAudioData(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  }

  // One audition at a time: a new one stops the last; keyboard notes sound over each other.
  play(buffer, { exclusive = true } = {}) {
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.context.destination);
    if (exclusive) {
      if (this._playing) this._playing.stop();
      this._playing = source;
    }
    source.start();
    return source;
  }
}
