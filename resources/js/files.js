'use strict';
// Archivos: the files library and its search.

// ---- Files ----

let files = [];

// Some text around the first match (or the start), for the row.
function snippet(text, words) {
  const first = matches(text, words)[0];
  const start = first ? Math.max(0, first[0] - 60) : 0;
  return (start > 0 ? '…' : '') + text.slice(start, start + 180).replace(/\s+/g, ' ');
}

const jobText = {texto: 'Extrayendo texto…', video: 'Comprimiendo el vídeo…'};

function renderFiles() {
  const list = $('files'); list.replaceChildren();
  const words = searchWords($('files-search').value);
  const hit = (t) => { const f = fold(t || '').folded; return words.every((w) => f.includes(w)); };
  const shown = files.filter((f) => !words.length || hit(f.name) || hit(f.text) || hit(f.name + ' ' + (f.text || '')));
  if (!shown.length) empty(list, words.length ? 'Ningún archivo coincide con la búsqueda.' : 'No hay archivos. Añade alguno.');
  for (const f of shown) {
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
    list.append(el('li', {className: f.job ? 'working' : ''}, info));
  }
}

function readAsBase64(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result).split(',')[1] || '');
    r.onerror = reject;
    r.readAsDataURL(file);
  });
}
