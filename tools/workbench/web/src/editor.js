// SPDX-License-Identifier: GPL-2.0-or-later
// The patch editor: CodeMirror with Python, line numbers, the support module's names completed,
// and the audition's errors shown at their lines.
import {EditorView, basicSetup} from 'codemirror';
import {EditorState} from '@codemirror/state';
import {keymap} from '@codemirror/view';
import {python, pythonLanguage} from '@codemirror/lang-python';
import {setDiagnostics, lintGutter, forEachDiagnostic} from '@codemirror/lint';

/* global MODULE_NAMES */
// What "from tobrelund import *" gives, read from the support module's source when the page is built.
const MODULE = MODULE_NAMES;
const DESCRIBE = {
  A: 'the channel: its registers',
  chip: 'the chip: its shared registers',
  note: 'the note playing',
  program: 'this patch: index, name, family, rate',
  Poly: 'a per-frame sequence from words: Poly(\'15 14 12x3 4>0\')',
};
// The attributes of the module's objects a patch reads and writes.
const MEMBERS = {
  A: [
    ['level', 'register: 0 to 15'], ['toneflag', 'register: tone on'], ['noiseflag', 'register: noise on'],
    ['levelmode', 'register: the envelope drives the level'], ['toneperiod', 'register: tone period']
  ],
  chip: [
    ['noiseperiod', 'register: 0 to 31'], ['envshape', 'register: desc_saw ... asc_flip'],
    ['envperiod', 'register: envelope period'], ['envshapechanged', 'restarts the envelope'],
    ['clock', 'the chip clock in Hz'], ['envfreq', 'function: the envelope\'s frequency']
  ],
  note: [
    ['freq', 'the key\'s frequency in Hz'], ['velocity', '0 to 1'], ['onframe', 'frames since the key went down'],
    ['offframe', 'frames since the release'], ['alpha', 'the alpha control'], ['beta', 'the beta control'],
    ['key', 'the MIDI note number'], ['bend', 'the pitch bend in semitones'], ['mod', 'the modulation wheel, 0 to 1'],
    ['pressure', '0 to 1'], ['toneperiod', 'function: the tone period at the (bent) pitch'],
    ['envperiod', 'function: the envelope period at the pitch']
  ],
  program: [
    ['index', 'the program number'], ['name', 'the name hosts list'], ['family', 'Leads, Basses, ...'],
    ['rate', 'frames per second (50)']
  ],
};
const HOOKS = [
  ['on', 'def on(): called at every frame while the key is down'],
  ['off', 'def off(): called at every frame after the release']
];

function tobrelundCompletions(context) {
  const member = context.matchBefore(/\b(A|chip|note|program)\.\w*/);
  if (member) {
    const dot = member.text.indexOf('.');
    const owner = member.text.slice(0, dot);
    return {
      from: member.from + dot + 1,
      options: MEMBERS[owner].map(
          ([label, detail]) => ({ label, detail, type: detail.startsWith('function') ? 'function' : 'property' })),
      validFor: /^\w*$/,
    };
  }
  const word = context.matchBefore(/\w+/);
  if (!word && !context.explicit) return null;
  return {
    from: word ? word.from : context.pos,
    options: [
      ...MODULE.map((label) => ({
                      label,
                      detail: DESCRIBE[label] || (label.includes('_') ? 'envelope shape' : 'tobrelund'),
                      type: label === 'Poly' ? 'class' : 'variable',
                      boost: 1
                    })),
      ...HOOKS.map(([label, detail]) => ({ label, detail, type: 'function' })),
    ],
    validFor: /^\w*$/,
  };
}

export class Editor {
  constructor(parent, { onChange, onSave }) {
    this._quiet = false;
    this.view = new EditorView({
      parent,
      state: this._state('', onChange, onSave),
    });
    this._onChange = onChange;
    this._onSave = onSave;
  }

  _state(text, onChange, onSave) {
    return EditorState.create({
      doc: text,
      extensions: [
        basicSetup,
        python(),
        pythonLanguage.data.of({ autocomplete: tobrelundCompletions }),
        lintGutter(),
        keymap.of([{
          key: 'Mod-s',
          preventDefault: true,
          run: () => {
            onSave();
            return true;
          }
        }]),
        EditorView.updateListener.of((u) => {
          if (u.docChanged && !this._quiet) onChange();
        }),
      ],
    });
  }

  get text() { return this.view.state.doc.toString(); }

  // A new document: its own undo history, no change reported.
  load(text) {
    this._quiet = true;
    this.view.setState(this._state(text, this._onChange, this._onSave));
    this._quiet = false;
  }

  // The render's errors at their lines; those without a line at the first line.
  showErrors(errors) {
    const doc = this.view.state.doc;
    const diagnostics = errors.map((e) => {
      const line = doc.line(Math.min(Math.max(1, e.line || 1), doc.lines));
      return {
        from: line.from,
        to: Math.max(line.from, line.to),
        severity: e.kind === 'Register' ? 'warning' : 'error',
        source: e.kind,
        message: e.message,
      };
    });
    this.view.dispatch(setDiagnostics(this.view.state, diagnostics));
  }

  // The lines that carry a diagnostic now (for the tests, and for the problems list).
  diagnosticLines() {
    const lines = [];
    forEachDiagnostic(this.view.state, (d, from) => lines.push(this.view.state.doc.lineAt(from).number));
    return lines;
  }

  goToLine(n) {
    const line = this.view.state.doc.line(Math.min(Math.max(1, n), this.view.state.doc.lines));
    this.view.dispatch({ selection: { anchor: line.from }, scrollIntoView: true });
    this.view.focus();
  }
}
