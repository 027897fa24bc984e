'use strict';
// Notas y tareas: the page's own tasks and notes, and the import from the desktop's note apps.

// ---- Tasks and notes ----

function tasks() { return store.get('velumo.tareas', []); }

function addTask(text, due = {}) {
  text = text.trim();
  if (!text) return false;
  store.set('velumo.tareas', [...tasks(), {id: newId(), texto: text, hecha: false, fecha: today(), ...due}]);
  render();
  return true;
}

function changeTask(id, change) {
  store.set('velumo.tareas', tasks().map((x) => (x.id === id ? {...x, ...change} : x)));
  render();
}

// "Para mañana" on a task's notice: the same time, a day later than today.
function postponeTask(id) {
  const t = tasks().find((x) => x.id === id);
  if (!t || t.hecha) return;
  changeTask(id, {vence: addDays(today(), 1)});
  scheduleNotices();
  toast('Tarea pasada a mañana: ' + t.texto.slice(0, 60));
}

function deleteTask(t) { removeWithUndo('velumo.tareas', t, 'Tarea eliminada'); }

function dueText(t) {
  if (!t.vence) return '';
  const day = t.vence === today() ? 'hoy' : t.vence === addDays(today(), 1) ? 'mañana' : formatDate(t.vence);
  return `Para ${day}${t.hora ? ' a las ' + t.hora : ''}`;
}

// The task's text becomes a field: Enter keeps the change, Escape leaves it.
function editTask(li, t) {
  const input = el('input', {value: t.texto, ariaLabel: 'Cambiar la tarea', className: 'grow'});
  const done = (keep) => {
    if (keep && input.value.trim() && input.value.trim() !== t.texto) changeTask(t.id, {texto: input.value.trim()});
    else render();
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); done(true); }
    if (e.key === 'Escape') { e.preventDefault(); done(false); }
  });
  input.addEventListener('blur', () => done(true));
  li.querySelector('.task-text').replaceWith(input);
  input.focus();
}

function taskItem(t, compact) {
  const box = el('input', {type: 'checkbox', checked: t.hecha, title: t.hecha ? 'Pendiente' : 'Hecha',
    ariaLabel: (t.hecha ? 'Marcar como pendiente: ' : 'Marcar como hecha: ') + t.texto});
  box.addEventListener('change', () => changeTask(t.id, {hecha: box.checked}));
  const text = el('span', {className: 'grow task-text', textContent: t.texto});
  const li = el('li', {className: t.hecha ? 'done' : ''}, box, text);
  const due = dueText(t);
  if (due) li.append(el('span', {className: 'meta', textContent: due}));
  if (!compact) {
    li.append(el('span', {className: 'tag', textContent: 'Velumo'}));
    const edit = el('button', {type: 'button', className: 'icon-button', textContent: '✎', title: 'Cambiar la tarea', ariaLabel: 'Cambiar la tarea ' + t.texto});
    edit.addEventListener('click', () => editTask(li, t));
    const del = el('button', {type: 'button', className: 'icon-button', textContent: '✕', title: 'Borrar la tarea', ariaLabel: 'Borrar la tarea ' + t.texto});
    del.addEventListener('click', () => deleteTask(t));
    text.addEventListener('dblclick', () => editTask(li, t));
    li.append(edit, del);
  }
  return li;
}

// The page's tasks and the desktop's reminders in one list, each marked by where it lives.
function renderTasks() {
  const list = $('tasks'); list.replaceChildren();
  const all = tasks();
  const byDue = (a, b) => (a.vence || '9999') .localeCompare(b.vence || '9999') || (a.hora || '').localeCompare(b.hora || '');
  const open = all.filter((t) => !t.hecha).sort(byDue);
  if (!open.length && !agenda.reminders.length && !all.length) empty(list, 'No hay tareas. ¡Todo hecho!');
  for (const t of open) list.append(taskItem(t, false));
  for (const r of agenda.reminders) {
    const li = reminderItem(r);
    li.append(el('span', {className: 'tag', textContent: r.list || 'Recordatorios'}));
    list.append(li);
  }
  for (const t of all.filter((t) => t.hecha)) list.append(taskItem(t, false));
}

function notes() { return store.get('velumo.notas', []); }

const preview = (text) => (text || '').replace(/\s+/g, ' ').trim().slice(0, 120);

// The note as it is stored now (a row may have been made from an earlier reading).
const noteNow = (n) => notes().find((x) => x.id === n.id) || n;

function noteRow(n) {
  const del = el('button', {type: 'button', className: 'icon-button', textContent: '✕', title: 'Borrar la nota', ariaLabel: 'Borrar la nota ' + (n.titulo || 'Sin título')});
  del.addEventListener('click', () => deleteNote(noteNow(n)));
  const open = el('button', {type: 'button', className: 'link note-open'},
    el('strong', {textContent: n.titulo || 'Sin título'}),
    el('span', {className: 'preview', textContent: preview(n.cuerpo) || 'Sin texto'}));
  open.addEventListener('click', () => openNote(noteNow(n)));
  const meta = formatDate(n.fecha) + (n.origen ? ' · ' + n.origen : '');
  return el('li', {className: 'note'}, el('div', {className: 'grow'}, open), el('span', {className: 'meta', textContent: meta}), del);
}

let notesRows = null;
function renderNotes() {
  notesRows = notesRows || new RowList($('notes'), {key: (n) => n.id, make: noteRow,
    signature: (n) => [n.titulo, preview(n.cuerpo), n.fecha, n.origen].join('\u0000')});
  notesRows.show(notes(), 'Aún no hay notas. Escribe una con «Nueva nota».');
}

function openNote(n = null) {
  $('note-form').hidden = false;
  $('note-title').value = n ? n.titulo : '';
  $('note-body').value = n ? n.cuerpo : '';
  if (n) $('note-title').dataset.id = n.id; else delete $('note-title').dataset.id;
  $('note-title').focus();
}

function closeNote() {
  $('note-form').hidden = true;
  $('note-title').value = ''; $('note-body').value = '';
  delete $('note-title').dataset.id;
}

function saveNote() {
  const id = $('note-title').dataset.id || newId();
  const old = notes().find((n) => n.id === id) || {};
  const note = {...old, id, titulo: $('note-title').value.trim() || 'Sin título', cuerpo: $('note-body').value, fecha: today()};
  store.set('velumo.notas', [note, ...notes().filter((n) => n.id !== id)]);
  closeNote();
  render();
  toast('Nota guardada');
}

function deleteNote(n) { removeWithUndo('velumo.notas', n, 'Nota eliminada'); }

const escapeHtml = (t) => t.replace(/[&<>"]/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'}[c]));

// The note as a PDF, named after its title.
function notePdf() {
  const title = $('note-title').value.trim() || 'Sin título';
  const body = escapeHtml($('note-body').value).replace(/\n/g, '<br>');
  post({op: 'pdf', filename: title.replace(/[\\/:*?"<>|]/g, ' ').trim() + '.pdf',
        html: `<!DOCTYPE html><html lang="es"><meta charset="utf-8"><title>${escapeHtml(title)}</title>` +
              `<body style="font: 12pt sans-serif; margin: 2cm"><h1>${escapeHtml(title)}</h1><p>${body}</p></body></html>`});
}

let vault = null;  // the connected Obsidian vault's last reading
let vaultImportAsked = false;

function vaultRead(obs) {
  if (obs.error) { toast(obs.error, true); vaultImportAsked = false; return; }
  vault = obs.off ? null : obs;
  $('set-obs').textContent = vault ? `Conectada: ${vault.vault} (${vault.notes.length} ${vault.notes.length === 1 ? 'nota' : 'notas'})` : 'Sin bóveda conectada.';
  if (!vaultImportAsked) return;
  vaultImportAsked = false;
  if (!vault) { toast('No hay ninguna bóveda de Obsidian conectada. Conéctala en Ajustes.', true); return; }
  mergeImported(vault.notes.map((n) => ({id: 'obsidian:' + n.id, title: n.title, body: n.body, folder: 'Obsidian · ' + n.folder})));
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

// The notes a store could not read (files that are not well-formed), one sentence per place;
// '' when every note was read.
function unreadableText(list) {
  if (!Array.isArray(list)) return '';
  return list.filter((u) => u && typeof u.place === 'string' && u.count > 0)
    .map((u) => (u.count === 1 ? `No se ha podido leer 1 nota de ${u.place}.` : `No se han podido leer ${u.count} notas de ${u.place}.`))
    .join(' ');
}

function renderImportFolders(folders, unreadable) {
  const list = $('import-folders'); list.replaceChildren();
  const status = folders.length ? 'Elige las carpetas que quieres traer.' : 'No he encontrado carpetas de notas.';
  $('import-status').textContent = [status, unreadableText(unreadable)].filter(Boolean).join(' ');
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

// The imported note of a record: the one with its id, else one imported under the id it had
// before (memos, before their list was part of it), the one from the same folder first.
function importedIndex(all, r) {
  const i = all.findIndex((n) => n.fuente === r.id);
  if (i >= 0 || typeof r.formerId !== 'string') return i;
  const former = all.flatMap((n, k) => (n.fuente === r.formerId ? [k] : []));
  return former.find((k) => all[k].origen === r.folder) ?? former[0] ?? -1;
}

function mergeImported(records, unreadable) {
  const all = notes();
  let added = 0, updated = 0;
  for (const r of records) {
    const note = {titulo: r.title || 'Sin título', cuerpo: r.body || '', fecha: r.updated ? today(new Date(r.updated)) : today(), fuente: r.id, origen: r.folder};
    const i = importedIndex(all, r);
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
  const done = added || updated ? `Importadas: ${added} nuevas, ${updated} actualizadas` : 'No hay notas nuevas desde la última vez';
  toast([done, unreadableText(unreadable)].filter(Boolean).join('. '));
}
