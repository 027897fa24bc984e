'use strict';
// Archivos: the files library and its search.

// ---- Files ----

let files = [];

function renderFiles() {
  const list = $('files'); list.replaceChildren();
  const q = $('files-search').value.trim().toLowerCase();
  const shown = files.filter((f) => !q || f.name.toLowerCase().includes(q) || (f.text || '').toLowerCase().includes(q));
  if (!shown.length) empty(list, q ? 'Ningún archivo coincide con la búsqueda.' : 'No hay archivos. Añade alguno.');
  for (const f of shown) {
    const actions = el('span');
    for (const [label, op, extra] of [['Vista previa', 'fileOpen', {mode: 'ql'}], ['Abrir', 'fileOpen', {}],
                                      ['Mostrar', 'fileReveal', {}], ['A la papelera', 'fileTrash', {}]]) {
      const b = el('button', {className: 'icon-button', textContent: label});
      b.addEventListener('click', () => {
        if (op === 'fileTrash' && !confirm(`¿Mover «${f.name}» a la papelera?`)) return;
        post({op, name: f.name, ...extra});
      });
      actions.append(b);
    }
    const info = el('span', {className: 'grow'}, el('div', {textContent: f.name}));
    if (f.text) info.append(el('div', {className: 'snippet', textContent: f.text.slice(0, 160)}));
    list.append(el('li', {}, info,
      el('span', {className: 'meta', textContent: `${formatSize(f.size)} · ${new Date(f.mod).toLocaleDateString('es-ES')}`}), actions));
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
