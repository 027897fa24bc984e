'use strict';
// The page's logic, without a window: dates as people type them, days and spans in Madrid across
// the changes of time, searching without accents, sizes and dates the Spanish way.
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

// Wednesday 21 October 2026, 10:00 in Madrid; the clocks go back on Sunday the 25th.
const page = loadPage({now: '2026-10-21T10:00:00+02:00'});
const q = JSON.stringify;

test('the zone is Madrid', () => {
  assert.equal(Intl.DateTimeFormat().resolvedOptions().timeZone, 'Europe/Madrid');
});

test('dates as people type them', () => {
  const cases = [
    ['hoy', '2026-10-21'], ['  Mañana ', '2026-10-22'], ['23/12/2026', '2026-12-23'], ['23-12-26', '2026-12-23'],
    ['23.12', '2026-12-23'], ['23122026', '2026-12-23'], ['2312', '2026-12-23'], ['2026-3-9', '2026-03-09'],
    ['29/02/2028', '2028-02-29'], ['29/02/2027', null], ['31/04/2026', null], ['00/01/2026', null],
    ['1/13/2026', null], ['ayer', null], ['', null], ['12/12/12/12', null],
  ];
  for (const [typed, iso] of cases) assert.equal(page.value(`parseTypedDate(${q(typed)})`), iso, typed);
});

test('days added across the changes of time stay whole days', () => {
  const cases = [
    ['2026-10-24', 1, '2026-10-25'], ['2026-10-25', 1, '2026-10-26'], ['2026-03-28', 2, '2026-03-30'],
    ['2026-03-29', -1, '2026-03-28'], ['2026-12-31', 1, '2027-01-01'], ['2028-02-28', 1, '2028-02-29'],
  ];
  for (const [iso, n, want] of cases) assert.equal(page.value(`addDays(${q(iso)}, ${n})`), want, `${iso} + ${n}`);
});

test('events touch the days they last, by start', () => {
  page.run(`agenda = {events: [
    {id: 'viaje', title: 'Viaje', date: '2026-10-23', time: '', hours: 72},
    {id: 'noche', title: 'Guardia', date: '2026-10-24', time: '22:00', hours: 4},
    {id: 'cambio', title: 'Cambio de hora', date: '2026-10-25', time: '01:30', hours: 2},
    {id: 'punto', title: 'Recordatorio', date: '2026-10-26', time: '00:00', hours: 0},
  ], reminders: [], calendars: []}; birthdays = [];`);
  const on = (iso) => page.value(`eventsOn(${q(iso)}).map((e) => e.id)`);
  assert.deepEqual(on('2026-10-22'), []);
  assert.deepEqual(on('2026-10-23'), ['viaje']);
  assert.deepEqual(on('2026-10-24'), ['viaje', 'noche']);
  assert.deepEqual(on('2026-10-25'), ['viaje', 'noche', 'cambio']);
  assert.deepEqual(on('2026-10-26'), ['punto']);
  const times = (id, iso) => page.value(`eventTimes(agenda.events.find((e) => e.id === ${q(id)}), ${q(iso)})`);
  assert.equal(times('viaje', '2026-10-23'), 'Todo el día, hasta el 25 oct');
  assert.equal(times('noche', '2026-10-24'), 'Desde las 22:00 · hasta el 25 oct, 02:00');
  assert.equal(times('noche', '2026-10-25'), 'Desde el 24 oct · hasta las 02:00');
  // Two real hours from 01:30 summer time end at 02:30 winter time.
  assert.equal(times('cambio', '2026-10-25'), '01:30–02:30');
  assert.equal(times('punto', '2026-10-26'), '00:00');
});

test('searching without accents or case marks the original text', () => {
  const cases = [
    ['Peña Grande', 'pena', [[0, 4]]], ['PEÑA', 'peña', [[0, 4]]], ['Canción y cancion', 'cancion', [[0, 7], [10, 17]]],
    ['cafe\u0301 solo', 'cafe', [[0, 5]]], ['😀 Ñu', 'nu', [[3, 5]]], ['aaaa', 'aa', [[0, 2], [2, 4]]],
    ['Nada aquí', 'otra', []],
  ];
  for (const [text, query, ranges] of cases)
    assert.deepEqual(page.value(`matches(${q(text)}, searchWords(${q(query)}))`), ranges, `${text} / ${query}`);
  assert.deepEqual(page.value(`searchWords('  Reunión   MAÑANA ')`), ['reunion', 'manana']);
});

test('sizes and mail dates the Spanish way', () => {
  const sizes = [[0, '0 bytes'], [1, '1 byte'], [1023, '1023 bytes'], [1024, '1 KB'], [1258291, '1,2 MB'],
                 [5 * 1024 ** 4, '5 TB'], [3 * 1024 ** 5, '3072 TB']];
  for (const [bytes, text] of sizes) assert.equal(page.value(`formatSize(${bytes})`), text, String(bytes));
  const dates = [[0, 'sin fecha'], [Date.parse('2026-10-21T08:05:00+02:00'), '08:05'],
                 [Date.parse('2026-10-20T23:59:00+02:00'), '20 oct'], [Date.parse('2025-12-31T12:00:00+01:00'), '31 dic 2025']];
  for (const [ms, text] of dates) assert.equal(page.value(`formatMailDate(${ms})`), text, String(ms));
});

test('birthdays come in the next two months, 29 February only in its years', () => {
  page.run(`contactList = [
    {id: 'a', first: 'Ana', birthday: '1990-10-21'}, {id: 'b', first: 'Luis', birthday: '1985-12-20'},
    {id: 'c', first: 'Eva', birthday: '1992-12-23'}, {id: 'd', first: 'Sara', birthday: '2000-02-29'},
    {id: 'e', first: 'Pau', birthday: '1970-10-20'}];`);
  const got = page.value(`birthdayEvents().map((e) => [e.title, e.date])`);
  assert.deepEqual(got, [['Cumpleaños de Ana', '2026-10-21'], ['Cumpleaños de Luis', '2026-12-20']]);
});
