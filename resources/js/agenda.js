'use strict';
// Agenda: events and reminders from the desktop's calendars, and places looked up on the map.

// ---- Agenda ----

let agenda = {events: [], reminders: [], calendars: []};

function renderAgenda() {
  const events = $('events'); events.replaceChildren();
  const upcoming = agenda.events.filter((e) => e.date >= today()).slice(0, 50);
  if (!upcoming.length) empty(events, 'No hay eventos próximos.');
  for (const e of upcoming) {
    events.append(el('li', {},
      el('span', {className: 'dot', style: `background:${e.color || 'var(--accent)'}`}),
      el('span', {className: 'grow', textContent: e.title || 'Sin título'}),
      el('span', {className: 'meta', textContent: `${formatDate(e.date)} ${e.time || 'todo el día'}${e.place ? ' · ' + e.place : ''}`}),
      e.place ? el('button', {type: 'button', className: 'small', textContent: 'Ver lugar',
        title: 'Ver ' + e.place + ' en el mapa', onclick: () => { $('event-form').place.value = e.place; findPlace(e.place); }}) : ''));
  }
  const reminders = $('reminders'); reminders.replaceChildren();
  if (!agenda.reminders.length) empty(reminders, 'No hay recordatorios pendientes.');
  for (const r of agenda.reminders) reminders.append(reminderItem(r));
}

// ---- Places: a typed place looked up on the map, kept by its text for the events that use it ----

const placeAsked = new Map();  // req → the text asked
let placeShown = null;         // the place on the card

function places() { return store.get('velumo.lugares', {}); }

function findPlace(text) {
  const q = text.trim();
  if (!q) { toast('Escribe primero un lugar', true); return; }
  const known = places()[q];
  if (known) { showPlace(known); return; }
  const req = newId();
  placeAsked.set(req, q);
  $('place-card').hidden = false;
  $('place-status').textContent = 'Buscando «' + q + '» en el mapa…';
  for (const id of ['place-map', 'place-look']) $(id).hidden = true;
  post({op: 'place', q, req, dark: document.documentElement.className === 'oscuro'});
}

function placeFound(r) {
  const q = placeAsked.get(r.req);
  if (q === undefined) return;
  placeAsked.delete(r.req);
  if (r.error) {
    $('place-status').textContent = r.error;
    toast(r.error, true);
    return;
  }
  const place = {q, lat: r.lat, lon: r.lon, name: r.name || q, map: r.map || '', look: r.look || ''};
  store.set('velumo.lugares', {...places(), [q]: place});
  showPlace(place);
}

function showPlace(p) {
  placeShown = p;
  $('place-card').hidden = false;
  $('place-status').textContent = `${p.name} · ${p.lat.toFixed(5)}, ${p.lon.toFixed(5)}`;
  const picture = (id, file, alt) => {
    $(id).hidden = !file;
    if (file) { $(id).src = 'vimg://velumo/' + encodeURIComponent(file); $(id).alt = alt; }
  };
  picture('place-map', p.map, 'Mapa de ' + p.name);
  picture('place-look', p.look, 'Foto a pie de calle de ' + p.name);
}

function placeOp(op) {
  if (placeShown) post({op, lat: placeShown.lat, lon: placeShown.lon, title: placeShown.name});
}

function reminderItem(r) {
  const box = el('input', {type: 'checkbox', title: 'Completar'});
  box.addEventListener('change', () => post({op: 'done', id: r.id}));
  return el('li', {}, box, el('span', {className: 'grow', textContent: r.title || 'Sin título'}),
    el('span', {className: 'meta', textContent: r.date ? formatDate(r.date) : r.list || ''}));
}
