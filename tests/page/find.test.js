'use strict';
// Buscar en la agenda: titles, places and notes, every word, without accents or case, by date.
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

// Tuesday 5 January 2027, 10:00 in Madrid.
const now = Date.parse('2027-01-05T10:00:00+01:00');
const q = JSON.stringify;

const event = (id, date, time, fields = {}) => ({id, eid: id, title: id, date, time, hours: 1, place: '', notes: '', rid: '', ...fields});
const events = [
  event('Reunión de equipo', '2027-01-07', '10:00', {place: 'Sala Peña', notes: 'Traer el informe trimestral'}),
  event('Dentista', '2027-01-06', '17:30', {place: 'Clínica Ñandú'}),
  event('Cena', '2027-01-06', '21:00', {place: 'Casa Lola', notes: 'Reservar mesa para la REUNION familiar'}),
  event('Viaje a Sevilla', '2027-01-09', '', {hours: 72}),
  event('Revisión anual', '2026-12-20', '09:00'),  // past, still in the loaded range
  event('Sin lugar', '2027-01-08', '12:00', {place: undefined, notes: undefined}),
];

test('every word, in the title, the place or the notes, without accents or case, by date', () => {
  const page = loadPage({now});
  page.run(`agenda = {events: ${q(events)}, reminders: [], calendars: []}; agendaLoaded = true`);
  const found = (query) => page.value(`findEvents(${q(query)}).map((e) => e.id)`);
  const cases = [
    ['reunion', ['Cena', 'Reunión de equipo']],             // a note and a title, the sooner first
    ['REUNIÓN', ['Cena', 'Reunión de equipo']],
    ['pena', ['Reunión de equipo']],                         // the place, without its tilde
    ['nandu', ['Dentista']],
    ['informe', ['Reunión de equipo']],                      // only in the notes
    ['reunion sala', ['Reunión de equipo']],                 // words in different fields
    ['reunion lola', ['Cena']],
    ['reunion sevilla', []],                                 // every word, not any
    ['sevilla', ['Viaje a Sevilla']],
    ['revision', ['Revisión anual']],
    ['lugar', ['Sin lugar']],
    ['  ', []],
    ['', []],
    ['cumpleaños', []],
    ['a', ['Revisión anual', 'Dentista', 'Cena', 'Reunión de equipo', 'Sin lugar', 'Viaje a Sevilla']],
  ];
  for (const [query, ids] of cases) assert.deepEqual(found(query), ids, query);
});

test('the contacts\' birthdays are found too, unless the desktop keeps them', () => {
  const page = loadPage({now});
  page.run(`agenda = {events: ${q(events)}, reminders: [], calendars: []};
    birthdays = [{id: 'b1', title: 'Cumpleaños de Íñigo', date: '2027-01-12', time: '', hours: 24}]`);
  assert.deepEqual(page.value(`findEvents('inigo').map((e) => e.id)`), ['b1']);
  page.run(`agenda.calendars = [{id: 'x', birthdays: true}]`);
  assert.deepEqual(page.value(`findEvents('inigo').map((e) => e.id)`), []);
});

test('what the status says, and the words of the notes around a match', () => {
  const page = loadPage({now});
  const status = [[0, ' viaje ', 'Ningún evento con «viaje» en las fechas que tiene la agenda.'],
    [1, 'x', '1 evento encontrado'], [3, 'x', '3 eventos encontrados']];
  for (const [count, query, text] of status) assert.equal(page.value(`foundText(${count}, ${q(query)})`), text);
  const long = 'Primero hay que pasar por la oficina de correos a recoger el paquete y después llevar la ' +
    'documentación a la gestoría de la calle Mayor antes de que cierren a las dos';
  const excerpts = [
    ['Reservar mesa', 'mesa', 'Reservar mesa'],
    [long, 'gestoria', '…llevar la documentación a la gestoría de la calle Mayor antes de que cierren a las dos'],
    [long, 'primero', 'Primero hay que pasar por la oficina de correos a recoger el paquete…'],
    ['Una\nlínea   y otra', 'linea', 'Una línea y otra'],
    ['Nada', 'otra', ''],
  ];
  for (const [notes, query, text] of excerpts)
    assert.equal(page.value(`notesExcerpt(${q(notes)}, searchWords(${q(query)}))`), text, query);
});
