'use strict';
// Tareas: the page's own tasks, with the desktop's reminders in one list.

// ---- Tasks ----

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
    if (tasksRows) tasksRows.forget('t' + t.id);  // the field goes, whatever else changes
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

// The page's tasks and the desktop's reminders in one list, each marked by where it lives. A row
// is made again only when what it shows changes (its due text follows the day).
let tasksRows = null;
function taskRow(t) {
  return {key: 't' + t.id, sig: JSON.stringify(t) + dueText(t), make: () => taskItem(t, false)};
}
function reminderRow(r) {
  return {key: 'r' + r.id, sig: JSON.stringify(r), make: () => {
    const li = reminderItem(r);
    li.append(el('span', {className: 'tag', textContent: r.list || 'Recordatorios'}));
    return li;
  }};
}
function renderTasks() {
  tasksRows = tasksRows || new RowList($('tasks'), {key: (x) => x.key, signature: (x) => x.sig, make: (x) => x.make()});
  const all = tasks();
  const byDue = (a, b) => (a.vence || '9999') .localeCompare(b.vence || '9999') || (a.hora || '').localeCompare(b.hora || '');
  const open = all.filter((t) => !t.hecha).sort(byDue);
  tasksRows.show([...open.map(taskRow), ...agenda.reminders.map(reminderRow), ...all.filter((t) => t.hecha).map(taskRow)],
    'No hay tareas. ¡Todo hecho!');
}
onRender(renderTasks);

// A task handed over from outside (the command line, the desktop).
onHost('siri', (text) => {
  if (typeof text === 'string' && text.trim()) { addTask(text); toast('Tarea apuntada: ' + text.trim().slice(0, 60)); }
});

onHost('postpone', (id) => { if (typeof id === 'string' && !isMini) postponeTask(id); });

function wireTasks() {
  $('task-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const typed = $('task-date').value.trim(), vence = typed ? parseTypedDate(typed) : '';
    if (vence === null) { toast('Escribe la fecha como 23/12/2026', true); $('task-date').focus(); return; }
    const due = vence ? {vence, hora: $('task-time').value} : {};
    if (addTask($('task-input').value, due)) { $('task-input').value = ''; $('task-date').value = ''; $('task-time').value = ''; scheduleNotices(); }
  });
}
