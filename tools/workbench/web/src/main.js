// SPDX-License-Identifier: GPL-2.0-or-later
// The workbench page: the folder's patches, the editor, the audition and what the chip did.
import {api, query, ApiError} from './api.js';
import {Editor} from './editor.js';
import {buildPhrase, keyPhrase} from './phrase.js';
import {base64Bytes, wavSamples} from './wav.js';
import {Lanes, registersText} from './lanes.js';
import {drawSpectrogram} from './spectrogram.js';
import {Sound} from './sound.js';
import {Keyboard} from './keyboard.js';

const DEBOUNCE_MS = 300;
const $ = (id) => document.getElementById(id);

const sound = new Sound();
const state = {
  open: null, // {kind: 'patch'|'example', file, version, saved}
  renders: 0, // auditions shown, lanes and all
  heard: 0,   // auditions whose sound has started
  last: null,
  keyCache: new Map(), // note -> Promise of an AudioBuffer, while the text and controls stay as they are
};

const editor = new Editor($('editor'), { onChange: changed, onSave: save });
const lanes = new Lanes($('lanes'), (frame) => {
  $('registers').textContent = registersText(frame);
});
new Keyboard($('keyboard'), playKey);

function status(text, bad = false) {
  $('status').textContent = text;
  $('status').style.color = bad ? 'var(--bad)' : '';
}

const dirty = () => state.open && editor.text !== state.open.saved;

function showDirty() {
  $('save').disabled = !state.open;
  $('file').textContent = state.open ?
      `${state.open.kind === 'example' ? 'example ' : ''}${state.open.file}${dirty() ? ' •' : ''}` :
      'no patch open';
}

// --- The folder ---

function patchItem(p, kind) {
  const li = document.createElement('li');
  li.dataset.file = p.file;
  li.dataset.kind = kind;
  const index = document.createElement('span');
  index.className = 'index';
  index.textContent = p.index ?? '–';
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = p.name || p.file;
  li.append(index, name);
  li.title = [p.file, p.family, p.description, p.error].filter(Boolean).join('\n');
  if (p.error) li.classList.add('broken');
  if (state.open && state.open.kind === kind && state.open.file === p.file) li.classList.add('open');
  li.addEventListener('click', () => openFile(kind, p.file));
  return li;
}

async function refreshList() {
  const list = await api('GET', '/api/patches');
  $('folder').textContent = list.folder;
  const byIndex = (a, b) => (a.index ?? 1e9) - (b.index ?? 1e9) || a.file.localeCompare(b.file);
  $('patches').replaceChildren(...list.patches.sort(byIndex).map((p) => patchItem(p, 'patch')));
  if (!list.patches.length) $('patches').innerHTML = '<li class="hint">none yet: copy an example</li>';
  $('examples').replaceChildren(...list.examples.sort(byIndex).map((p) => patchItem(p, 'example')));
  $('new-example').replaceChildren(...list.examples.map((p) => new Option(`${p.name || p.file} (${p.file})`, p.file)));
  return list;
}

async function openFile(kind, file) {
  if (dirty() && !confirm(`${state.open.file} has unsaved changes. Open ${file} and lose them?`)) return;
  try {
    const patch = await api('GET', query(kind === 'example' ? '/api/example' : '/api/patch', { file }));
    state.open = { kind, file: patch.file, version: patch.version, saved: patch.text };
    editor.load(patch.text);
    state.keyCache.clear();
    showDirty();
    status(kind === 'example' ? 'an example: Save keeps a copy in your folder' : 'opened');
    for (const li of document.querySelectorAll('ul.patches li')) {
      li.classList.toggle('open', li.dataset.kind === kind && li.dataset.file === patch.file);
    }
    renderNow();
  } catch (e) {
    status(e.message, true);
  }
}

$('new-patch').addEventListener('submit', async (e) => {
  e.preventDefault();
  const file = $('new-file').value.trim();
  try {
    const copy = await api('POST', '/api/copy', { example: $('new-example').value, file, index: null });
    await refreshList();
    if (!dirty() || confirm('Open the new patch and lose your unsaved changes?')) {
      state.open = null;
      await openFile('patch', copy.file);
      status(`created as program ${copy.index}`);
    }
  } catch (err) {
    status(err.message, true);
  }
});

// --- Saving ---

async function put(text, version, force) {
  return api('PUT', query('/api/patch', { file: state.open.file }), { text, version, force });
}

async function save() {
  if (!state.open) return;
  const text = editor.text;
  try {
    if (state.open.kind === 'example') {
      const file = prompt('Examples are read only. Save a copy in your folder as:', state.open.file);
      if (!file) return;
      const copy = await api('POST', '/api/copy', { example: state.open.file, file, index: null });
      state.open = { kind: 'patch', file: copy.file, version: copy.version, saved: null };
      // The copy has the server's program number; the text typed here keeps whatever the editor says.
      const saved = await put(text, copy.version, false);
      state.open.version = saved.version;
    } else {
      const saved = await put(text, state.open.version, false);
      state.open.version = saved.version;
    }
    state.open.saved = text;
    status(`saved ${new Date().toLocaleTimeString()}`);
    await refreshList();
  } catch (e) {
    if (e instanceof ApiError && e.status === 409) await conflict(text, e.body);
    else status(e.message, true);
  }
  showDirty();
}

// The file changed on disk since it was loaded: the user says which text wins.
function conflict(text, disk) {
  const dialog = $('conflict');
  $('conflict-text').textContent = `${state.open.file} was changed on disk (by another editor?) since you opened it. ` +
      `${disk.error || ''}`;
  return new Promise((resolve) => {
    dialog.onclose = async () => {
      try {
        if (dialog.returnValue === 'overwrite') {
          const saved = await put(text, disk.version ?? null, true);
          state.open.version = saved.version;
          state.open.saved = text;
          status('saved over the file on disk');
        } else if (dialog.returnValue === 'theirs') {
          state.open.version = disk.version;
          state.open.saved = disk.text;
          editor.load(disk.text);
          status('loaded the file on disk');
          renderNow();
        } else {
          status('not saved: the file on disk differs', true);
        }
      } catch (e) {
        status(e.message, true);
      }
      showDirty();
      resolve();
    };
    dialog.showModal();
  });
}

$('save').addEventListener('click', save);

addEventListener('beforeunload', (e) => {
  if (dirty()) {
    e.preventDefault();
    e.returnValue = '';
  }
});

// --- The audition ---

function controls() { return { alpha: Number($('phrase-alpha').value), beta: Number($('phrase-beta').value) }; }

let timer = null;
function changed() {
  showDirty();
  state.keyCache.clear();
  clearTimeout(timer);
  timer = setTimeout(renderNow, DEBOUNCE_MS);
}

for (const id of ['phrase-notes', 'phrase-bend', 'phrase-mod', 'phrase-alpha', 'phrase-beta']) {
  $(id).addEventListener('input', () => {
    $('alpha-out').textContent = $('phrase-alpha').value;
    $('beta-out').textContent = $('phrase-beta').value;
    if (id === 'phrase-alpha' || id === 'phrase-beta') state.keyCache.clear();
    clearTimeout(timer);
    timer = setTimeout(renderNow, DEBOUNCE_MS);
  });
}
$('play').addEventListener('click', () => {
  if (state.last && state.last.buffer) follow(sound.play(state.last.buffer));
  else renderNow();
});

// The lanes' playhead follows the audition while it plays; a newer one takes it over.
let following = null;
function follow(source) {
  following = source;
  const started = sound.context.currentTime, length = source.buffer.duration;
  let ended = false;
  source.addEventListener('ended', () => {
    ended = true;
  });
  const step = () => {
    if (following !== source) return;
    const t = sound.context.currentTime - started;
    if (ended || t > length) {
      lanes.playhead(null);
      return;
    }
    lanes.playhead(t);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

function render(phrase) { return api('POST', '/api/render', { file: state.open.file, text: editor.text, phrase }); }

let sequence = 0;
async function renderNow() {
  clearTimeout(timer);
  if (!state.open) return;
  let phrase;
  try {
    phrase = buildPhrase(
        { notes: $('phrase-notes').value, bend: $('phrase-bend').value, mod: $('phrase-mod').value, ...controls() });
  } catch (e) {
    $('render-info').textContent = `The phrase: ${e.message}`;
    return;
  }
  const mine = ++sequence;
  const started = performance.now();
  $('render-info').textContent = 'rendering…';
  let result;
  try {
    result = await render(phrase);
  } catch (e) {
    if (mine === sequence) $('render-info').textContent = `Not rendered: ${e.message}`;
    return;
  }
  if (mine !== sequence) return; // a newer change is on its way
  const fetched = performance.now();
  // A patch that does not load has no audio: its errors are all there is to show.
  const bytes = result.audio ? base64Bytes(result.audio) : null;
  let buffer = null;
  if (bytes) {
    try {
      buffer = await sound.decode(bytes);
      if ($('autoplay').checked) follow(sound.play(buffer));
    } catch (e) {
      $('render-info').textContent = `The audio would not play: ${e.message}`;
    }
  }
  if (mine !== sequence) return;
  const heard = performance.now();
  state.heard++;
  state.last = { result, phrase, buffer, elapsed: heard - started };
  // The pictures after the sound has started: the ear first.
  showResult(result, phrase, bytes ? wavSamples(bytes) : null);
  const drawn = performance.now();
  state.last.timing = { request: fetched - started, audio: heard - started, drawn: drawn - started, engine: result.ms };
  const count = `${phrase.notes.length} note${phrase.notes.length > 1 ? 's' : ''}, ${result.seconds} s, ${
      result.frames.length} frames`;
  $('render-info').textContent = !buffer ? 'Not played: the patch gives no sound (its errors are beside the editor).' :
                                           `${count}: heard ${(heard - started).toFixed(0)} ms after the request` +
          (result.ms != null ? ` (the engine's part ${Number(result.ms).toFixed(0)} ms)` : '') +
          `, drawn at ${(drawn - started).toFixed(0)} ms`;
  state.renders++;
  document.body.dataset.renders = state.renders;
}

function showResult(result, phrase, audio) {
  // A patch that did not load leaves the last pictures that played, faded, for comparison.
  const played = result.frames.length > 0 && audio;
  document.body.classList.toggle('stale', !played);
  if (played) {
    lanes.show(result.frames, audio, phrase.notes.map((n) => n.start + n.length));
    drawSpectrogram($('spectrogram'), audio);
  }
  editor.showErrors(result.errors || []);
  const problems = $('problems');
  problems.replaceChildren();
  if (result.suspended) {
    const p = document.createElement('div');
    p.className = 'suspended';
    p.textContent =
        'Suspended: the plug-in stops running this patch after the error below; it resumes when the file is saved without it.';
    problems.append(p);
  }
  for (const e of result.errors || []) {
    const p = document.createElement('div');
    p.className = 'problem';
    p.dataset.line = e.line ?? '';
    const kind = e.message.startsWith(e.kind) ? '' : `${e.kind}: `;
    p.textContent = `${e.line ? `line ${e.line}: ` : ''}${kind}${e.message}`;
    if (e.line) p.addEventListener('click', () => editor.goToLine(e.line));
    problems.append(p);
  }
}

// A key of the keyboard: rendered when pressed, played as soon as it comes back, kept while nothing changes.
function playKey(note) {
  if (!state.open) return;
  let buffer = state.keyCache.get(note);
  if (!buffer) {
    const { alpha, beta } = controls();
    buffer = render(keyPhrase(note, alpha, beta)).then((r) => {
      if (!r.audio) throw new Error(r.errors.length ? r.errors[0].message : 'the patch gave no sound');
      return sound.decode(base64Bytes(r.audio));
    });
    buffer.catch((e) => {
      state.keyCache.delete(note);
      status(e.message, true);
    });
    state.keyCache.set(note, buffer);
  }
  buffer.then((b) => sound.play(b, { exclusive: false }), () => {});
}

// What the browser tests read and drive.
window.workbench = {
  get renders() { return state.renders; },
  get heard() { return state.heard; },
  get last() { return state.last && {...state.last.result, timing: state.last.timing }; },
  get open() { return state.open; },
  get text() { return editor.text; },
  diagnosticLines: () => editor.diagnosticLines(),
  get keysCached() { return [...state.keyCache.keys()]; },
  renderNow,
  setLine(n, text) {
    const line = editor.view.state.doc.line(n);
    editor.view.dispatch({ changes: { from: line.from, to: line.to, insert: text } });
  },
  findLine(pattern) {
    const doc = editor.view.state.doc;
    for (let i = 1; i <= doc.lines; i++)
      if (doc.line(i).text.includes(pattern)) return i;
    return null;
  },
};

refreshList().catch((e) => status(e.message, true));
showDirty();
