'use strict';
// Archivos: the files library and its search.

// ---- Files ----

let files = [];
let filesRows = null;     // the rows on screen, made when Archivos is first shown
let filesDirty = true;    // the list changed while Archivos was hidden
let filesIncoming = null; // the host's last list, kept as it came until Archivos is shown

// A new list from the host. While Archivos is hidden it is only kept: however long, it costs
// the page nothing until it is shown.
function filesArrived(list) {
  filesIncoming = list;
  filesDirty = true;
  renderFiles();
}

// The entries that did not change stay the same objects, so that what was worked out for them
// (their folded text, their row) is kept.
function takeIncomingFiles() {
  if (!filesIncoming) return;
  const before = new Map(files.map((f) => [f.name, f]));
  files = filesIncoming.map((f) => {
    const old = before.get(f.name);
    return old && old.size === f.size && old.mod === f.mod && old.job === f.job && old.text === f.text ? old : f;
  });
  filesIncoming = null;
}

// Some text around the first match (or the start), for the row.
function snippet(text, words) {
  const first = matches(text, words)[0];
  const start = first ? Math.max(0, first[0] - 60) : 0;
  return (start > 0 ? '…' : '') + text.slice(start, start + 180).replace(/\s+/g, ' ');
}

const jobText = {texto: 'Extrayendo texto…', video: 'Comprimiendo el vídeo…'};
const foldedFiles = new WeakMap();  // entry → its folded name and text

function fileMatches(f, words) {
  let text = foldedFiles.get(f);
  if (text === undefined) foldedFiles.set(f, (text = folded(f.name) + '\n' + folded(f.text)));
  return words.every((w) => text.includes(w));
}

function fileRow(f, words) {
  const actions = el('div', {className: 'row-actions'});
  for (const [label, op, extra] of [['Vista previa', 'fileOpen', {mode: 'ql'}], ['Abrir', 'fileOpen', {}],
                                    ['Mostrar en la carpeta', 'fileReveal', {}], ['A la papelera', 'fileTrash', {}]]) {
    const b = el('button', {type: 'button', className: 'small', textContent: label, ariaLabel: `${label}: ${f.name}`});
    b.addEventListener('click', () => {
      if (op === 'fileTrash' && !confirm(`¿Mover «${f.name}» a la papelera?`)) return;
      post({op, name: f.name, ...extra});
    });
    actions.append(b);
  }
  const status = f.job ? ' · ' + jobText[f.job] : '';
  const info = el('div', {className: 'grow'}, el('div', {className: 'file-name'}, marked(f.name, words)),
    el('div', {className: 'meta', textContent: `${formatSize(f.size)} · ${new Date(f.mod).toLocaleDateString('es-ES')}${status}`}));
  if (f.text) info.append(el('div', {className: 'snippet'}, marked(snippet(f.text, words), words)));
  info.append(actions);
  return el('li', {className: f.job ? 'working' : ''}, info);
}

// Only while Archivos is shown: a hidden list costs nothing, however long.
let filesQuery = '', filesWords = [];  // the search the rows were made for
function renderFiles(force = false) {
  if ($('archivos').hidden || (!filesDirty && !force)) return;
  filesDirty = false;
  takeIncomingFiles();
  // A row stands for its entry, which stays the same object while it does not change.
  if (!filesRows) filesRows = new RowList($('files'), {key: (f) => f.name, signature: (f) => f, make: (f) => fileRow(f, filesWords)});
  const query = $('files-search').value, words = searchWords(query);
  if (query !== filesQuery) { filesQuery = query; filesWords = words; filesRows.reset(); }
  const shown = words.length ? files.filter((f) => fileMatches(f, words)) : files;
  filesRows.show(shown, words.length ? 'Ningún archivo coincide con la búsqueda.' : 'No hay archivos. Añade alguno.');
}

onHost('files', (list, m) => {
  if (!list) return;
  $('files-dir').textContent = 'Carpeta: ' + m.filesDir;
  $('busy').hidden = !m.filesBusy;
  filesArrived(list);
});
onShown('archivos', () => { renderFiles(); post({op: 'filesList'}); });

function wireFiles() {
  $('files-add').addEventListener('click', () => post({op: 'filesAdd'}));
  $('files-reveal').addEventListener('click', () => post({op: 'filesReveal'}));
  $('files-search').addEventListener('input', () => renderFiles(true));
  $('files-upload').addEventListener('change', async (e) => {
    for (const f of e.target.files) post({op: 'fileSave', name: f.name, b64: await readAsBase64(f)});
    e.target.value = '';
  });
}
