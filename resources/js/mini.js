'use strict';
// The compact page in the panel.

// ---- Mini page ----

function renderMini() {
  $('mini-date').textContent = new Date().toLocaleDateString('es-ES', {weekday: 'long', day: 'numeric', month: 'long'});
  const events = $('mini-events'); events.replaceChildren();
  const todays = agenda.events.filter((e) => e.date === today());
  if (!todays.length) empty(events, 'No hay eventos hoy.');
  for (const e of todays) events.append(el('li', {}, el('span', {className: 'dot', style: `background:${e.color || 'var(--accent)'}`}),
    el('span', {className: 'grow', textContent: e.title || 'Sin título'}), el('span', {className: 'meta', textContent: e.time || 'todo el día'})));
  const list = $('mini-tasks'); list.replaceChildren();
  const open = tasks().filter((t) => !t.hecha);
  if (!open.length) empty(list, 'No hay tareas pendientes.');
  for (const t of open.slice(0, 8)) list.append(taskItem(t, true));
  requestAnimationFrame(() => post({op: 'size', h: Math.ceil($('mini').getBoundingClientRect().height) + 4}));
}
