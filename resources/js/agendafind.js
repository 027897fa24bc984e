'use strict';
// Buscar en la agenda: the events the page holds (the loaded range of the calendars and the
// contacts' birthdays) whose title, place or notes have every word searched, without regard to
// accents or case, by date; a click on one opens its card.

let agendaQuery = '';

// What of an event is searched, folded once per event and kept while the event is the same
// object (each agenda from the host brings new ones).
const eventTexts = new WeakMap();
function eventText(e) {
  let text = eventTexts.get(e);
  if (text === undefined) {
    text = folded([e.title, e.place, e.notes].filter(Boolean).join('\n'));
    eventTexts.set(e, text);
  }
  return text;
}

// The events that have every word of `query`, the soonest first; none for an empty search.
function findEvents(query, events = allEvents()) {
  const words = searchWords(query);
  if (!words.length) return [];
  return events.filter((e) => words.every((w) => eventText(e).includes(w)))
    .sort((a, b) => eventStart(a) - eventStart(b) || eventEnd(a) - eventEnd(b) || (a.title || '').localeCompare(b.title || ''));
}

// The words of the notes around the first match, for a result found only there.
function notesExcerpt(notes, words) {
  const first = matches(notes, words)[0];
  if (!first) return '';
  const from = Math.max(0, notes.lastIndexOf(' ', Math.max(0, first[0] - 30)) + 1);
  const to = notes.length > first[1] + 60 ? notes.indexOf(' ', first[1] + 60) : -1;
  return (from > 0 ? '…' : '') + notes.slice(from, to < 0 ? notes.length : to).replace(/\s+/g, ' ') + (to < 0 ? '' : '…');
}

// What the status line says of a search.
function foundText(count, query) {
  if (!count) return `Ningún evento con «${query.trim()}» en las fechas que tiene la agenda.`;
  return count === 1 ? '1 evento encontrado' : `${count} eventos encontrados`;
}

function foundItem(e, words) {
  const open = el('button', {type: 'button', className: 'link', title: 'Abrir ' + (e.title || 'este evento'),
    onclick: () => openFound(e)});
  open.append(marked(e.title || 'Sin título', words));
  const meta = el('div', {className: 'meta'}, eventTimes(e));
  if (e.place) meta.append(' · ', marked(e.place, words));
  const li = el('li', {className: 'event found'},
    el('span', {className: 'dot', style: `background:${e.color || 'var(--accent)'}`}),
    el('div', {className: 'grow'}, open, meta));
  const excerpt = e.notes ? notesExcerpt(e.notes, words) : '';
  if (excerpt) li.lastChild.append(el('div', {className: 'meta found-notes'}, marked(excerpt, words)));
  return li;
}

// The event's card, with its day in the day and week views.
function openFound(e) {
  agendaDay = e.date;
  showEvent(e);
}

function renderAgendaFind() {
  const box = $('agenda-found-card');
  if (!box) return;
  box.hidden = !searchWords(agendaQuery).length;
  if (box.hidden) return;
  const words = searchWords(agendaQuery), found = findEvents(agendaQuery);
  $('agenda-found-status').textContent = agendaLoaded ? foundText(found.length, agendaQuery) : 'Cargando la agenda…';
  const list = $('agenda-found');
  list.replaceChildren();
  // By day, like the list.
  let day = '', group = null;
  for (const e of found.slice(0, 200)) {
    if (e.date !== day) {
      day = e.date;
      group = el('ul', {className: 'list'});
      list.append(el('li', {className: 'day'}, el('h3', {textContent: dayLabel(day)}), group));
    }
    group.append(foundItem(e, words));
  }
}
onRender(renderAgendaFind);

function wireAgendaFind() {
  const input = $('agenda-find');
  input.addEventListener('input', () => { agendaQuery = input.value; renderAgendaFind(); });
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !input.value) return;
    e.preventDefault();
    input.value = agendaQuery = '';
    renderAgendaFind();
  });
}
