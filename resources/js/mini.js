'use strict';
// The compact page in the panel.

// ---- Mini page ----

function renderMini() {
  $('mini-date').textContent = new Date().toLocaleDateString('es-ES', {weekday: 'long', day: 'numeric', month: 'long'});
  const events = $('mini-events'); events.replaceChildren();
  // Today's events, those begun earlier and still going included.
  const todays = eventsOn(today()).filter((e) => eventEnd(e) > new Date() || e.date === today());
  if (!todays.length) empty(events, 'No hay eventos hoy.');
  for (const e of todays) events.append(el('li', {}, el('span', {className: 'dot', style: `background:${e.color || 'var(--accent)'}`}),
    el('span', {className: 'grow', textContent: e.title || 'Sin título'}), el('span', {className: 'meta', textContent: eventTimes(e, today())})));
  // The page's tasks and the desktop's reminders, in one list.
  const list = $('mini-tasks'); list.replaceChildren();
  const open = tasks().filter((t) => !t.hecha);
  if (!open.length && !agenda.reminders.length) empty(list, 'No hay tareas pendientes.');
  for (const t of open.slice(0, 8)) list.append(taskItem(t, true));
  for (const r of agenda.reminders.slice(0, Math.max(0, 8 - open.length))) list.append(reminderItem(r));
  // Measured now (the layout is brought up to date by the measure): a panel that WebKit counts as
  // hidden gets no animation frames.
  post({op: 'size', h: Math.ceil($('mini').getBoundingClientRect().height) + 4});
}
onRender(renderMini, 'mini');

// The panel opened: ready for a quick task.
onHost('shown', (v) => { if (v && isMini) $('mini-input').focus(); });

function wireMini() {
  document.body.classList.add('is-mini');
  $('mini').hidden = false;
  $('mini-form').addEventListener('submit', (e) => { e.preventDefault(); addTask($('mini-input').value); $('mini-input').value = ''; });
  $('mini-open').addEventListener('click', () => post({op: 'open', go: {view: 'notas'}}));
  $('mini-close').addEventListener('click', () => post({op: 'close'}));
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') post({op: 'close'}); });
}
