'use strict';
// Notas y tareas: the page's own tasks and notes, and the import from the desktop's note apps.

// ---- Tasks and notes ----

function tasks() { return store.get('velumo.tareas', []); }

function addTask(text) {
  text = text.trim();
  if (!text) return;
  store.set('velumo.tareas', [...tasks(), {id: newId(), texto: text, hecha: false, fecha: today()}]);
  render();
}

function taskItem(t, compact) {
  const box = el('input', {type: 'checkbox', checked: t.hecha, title: 'Hecha'});
  box.addEventListener('change', () => {
    store.set('velumo.tareas', tasks().map((x) => x.id === t.id ? {...x, hecha: box.checked} : x));
    render();
  });
  const li = el('li', {className: t.hecha ? 'done' : ''}, box, el('span', {className: 'grow', textContent: t.texto}));
  if (!compact) {
    const del = el('button', {className: 'icon-button', textContent: '✕', title: 'Borrar tarea'});
    del.addEventListener('click', () => { store.set('velumo.tareas', tasks().filter((x) => x.id !== t.id)); render(); });
    li.append(del);
  }
  return li;
}

function renderTasks() {
  const list = $('tasks'); list.replaceChildren();
  const all = tasks();
  if (!all.length) empty(list, 'No hay tareas. ¡Todo hecho!');
  for (const t of [...all.filter((t) => !t.hecha), ...all.filter((t) => t.hecha)]) list.append(taskItem(t, false));
}

function notes() { return store.get('velumo.notas', []); }

function renderNotes() {
  const list = $('notes'); list.replaceChildren();
  const all = notes();
  if (!all.length) empty(list, 'Aún no hay notas.');
  for (const n of all) {
    const del = el('button', {className: 'icon-button', textContent: '✕', title: 'Borrar nota'});
    del.addEventListener('click', () => { store.set('velumo.notas', notes().filter((x) => x.id !== n.id)); render(); });
    const open = el('span', {className: 'grow', textContent: n.titulo || 'Sin título', tabIndex: 0});
    open.addEventListener('click', () => { $('note-title').value = n.titulo; $('note-body').value = n.cuerpo; $('note-title').dataset.id = n.id; });
    const meta = formatDate(n.fecha) + (n.origen ? ' · ' + n.origen : '');
    list.append(el('li', {}, open, el('span', {className: 'meta', textContent: meta}), del));
  }
}

// ---- Notes import: folders of the desktop's note apps, and what changed since the last time ----

// Per folder id, the moment (seconds) of its last import.
const imported = () => store.get('velumo.importacion', {});
let importAsked = null;  // {folders, at} of the request under way

function openImport() {
  $('import').hidden = false;
  $('import-status').textContent = 'Buscando carpetas de notas…';
  $('import-folders').replaceChildren();
  post({op: 'noteFolders'});
}

function renderImportFolders(folders) {
  const list = $('import-folders'); list.replaceChildren();
  $('import-status').textContent = folders.length ? 'Elige las carpetas que quieres traer.' : 'No he encontrado carpetas de notas.';
  const last = imported();
  for (const f of folders) {
    const box = el('input', {type: 'checkbox', value: f.id, checked: f.id in last});
    const when = f.id in last ? ' · importada antes' : '';
    list.append(el('li', {}, el('label', {className: 'switch grow'}, box, `${f.name} (${f.account})`),
      el('span', {className: 'meta', textContent: `${f.count} ${f.count === 1 ? 'nota' : 'notas'}${when}`})));
  }
}

function startImport() {
  const chosen = [...$('import-folders').querySelectorAll('input:checked')].map((b) => b.value);
  if (!chosen.length) { $('import-status').textContent = 'Elige al menos una carpeta.'; return; }
  const last = imported();
  // Folders never imported come whole; the others, what changed since their last import.
  const since = chosen.every((id) => id in last) ? Math.min(...chosen.map((id) => last[id])) : 0;
  importAsked = {folders: chosen, at: Date.now() / 1000};
  $('import-status').textContent = 'Importando…';
  post({op: 'notes', folders: chosen, since});
}

function mergeImported(records) {
  const all = notes();
  let added = 0, updated = 0;
  for (const r of records) {
    const note = {titulo: r.title || 'Sin título', cuerpo: r.body || '', fecha: r.updated ? today(new Date(r.updated)) : today(), fuente: r.id, origen: r.folder};
    const i = all.findIndex((n) => n.fuente === r.id);
    if (i >= 0) { all[i] = {...all[i], ...note}; updated++; } else { all.unshift({id: newId(), ...note}); added++; }
  }
  store.set('velumo.notas', all);
  if (importAsked) {
    const last = imported();
    for (const id of importAsked.folders) last[id] = importAsked.at;
    store.set('velumo.importacion', last);
    importAsked = null;
  }
  $('import').hidden = true;
  render();
  toast(added || updated ? `Importadas: ${added} nuevas, ${updated} actualizadas` : 'No hay notas nuevas desde la última vez');
}
