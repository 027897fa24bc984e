'use strict';
// The events' notices: each of an event's own reminders at its moment, Ajustes' lead time for the
// events without any, ids unique per reminder; and the repetition as the event's card says it.
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

// Wednesday 21 October 2026, 10:00 in Madrid; the clocks go back on Sunday the 25th.
const now = Date.parse('2026-10-21T10:00:00+02:00');
const q = JSON.stringify;

// The notices the page hands the host for these events, with the lead time `lead` in Ajustes.
function notices(events, lead) {
  const page = loadPage({now});
  if (lead !== undefined) page.stored.set('velumo.avisos', JSON.stringify(lead));
  page.run(`agenda = {events: ${q(events)}, reminders: [], calendars: []}; agendaSynced = true; scheduleNotices();`);
  const sent = page.posted.filter((m) => m.op === 'notify');
  // As plain data of this realm, for deepStrictEqual.
  return {page, list: sent.length ? JSON.parse(JSON.stringify(sent[sent.length - 1].list)) : []};
}

const event = (id, fields) => ({id, eid: id, title: id, date: '2026-10-22', time: '12:00', hours: 1, place: '', rid: '', ...fields});
const minutesBefore = (n, iso = '2026-10-22T12:00:00+02:00') => (Date.parse(iso) - n * 60000) / 1000;

test('each own reminder at its moment, the lead time only for events without any', () => {
  const {list} = notices([
    event('propio', {alarms: [30]}),
    event('sin', {alarms: []}),
    event('viejo', {}),  // a record without the field
    event('dos', {alarms: [1440, 15], place: 'Sala 2'}),
    event('despues', {alarms: [-5]}),
    event('feria', {time: '', hours: 24, date: '2026-10-23', alarms: [540]}),  // 15:00 the day before
    event('todoeldia', {time: '', hours: 24, date: '2026-10-23', alarms: []}),
  ], 10);
  const by = Object.fromEntries(list.map((n) => [n.id, n]));
  const cases = [
    ['epropio', minutesBefore(30), 'Dentro de 30 minutos · 12:00–13:00'],
    ['esin', minutesBefore(10), 'Dentro de 10 minutos · 12:00–13:00'],
    ['eviejo', minutesBefore(10), 'Dentro de 10 minutos · 12:00–13:00'],
    ['edos~1440', minutesBefore(1440), 'Dentro de un día · 12:00–13:00 · Sala 2'],
    ['edos~15', minutesBefore(15), 'Dentro de 15 minutos · 12:00–13:00 · Sala 2'],
    ['edespues', minutesBefore(-5), 'Empezó hace 5 minutos · 12:00–13:00'],
    ['eferia', minutesBefore(540, '2026-10-23T00:00:00+02:00'), 'viernes, 23 de octubre · Todo el día'],
  ];
  for (const [key, at, body] of cases) {
    assert.ok(by[key], `${key} in ${q(Object.keys(by))}`);
    assert.equal(by[key].at, at, key);
    assert.equal(by[key].body, body, key);
  }
  assert.equal(list.length, cases.length);  // an all-day event without reminders has no notice
  assert.equal(new Set(list.map((n) => n.id)).size, list.length);
});

test('"Sin avisos" silences every event, and reminders past or too far away are left out', () => {
  assert.deepEqual(notices([event('propio', {alarms: [30]}), event('sin', {alarms: []})], 0).list, []);
  const {list} = notices([
    event('pasado', {date: '2026-10-21', time: '10:20', alarms: [30]}),  // 09:50, gone
    event('lejos', {date: '2026-11-20', alarms: [60]}),                   // beyond two weeks
    event('cerca', {date: '2026-10-21', time: '10:20', alarms: [30, 15]}),
  ], 10);
  assert.deepEqual(list.map((n) => n.id), ['ecerca~15']);
});

test('a lead time in hours or days, the way a notice says it', () => {
  const page = loadPage({now});
  const cases = [[1, 'Dentro de 1 minuto'], [45, 'Dentro de 45 minutos'], [60, 'Dentro de una hora'],
    [90, 'Dentro de 1 hora y 30 minutos'], [120, 'Dentro de 2 horas'], [2880, 'Dentro de 2 días'],
    [0, 'Empieza ahora'], [-90, 'Ya ha empezado'], [29.6, 'Dentro de 30 minutos']];
  for (const [m, text] of cases) assert.equal(page.value(`noticeLead(${m})`), text, String(m));
});

test('"Abrir" on one of several notices finds its occurrence', () => {
  const {page} = notices([event('dos', {alarms: [60, 15], rid: '20261022T100000Z'}), event('d', {})], 10);
  const found = (key) => page.value(`(eventOfNotice(${q(key)}) || {}).id || ''`);
  assert.equal(found('dos-20261022T100000Z~15'), 'dos');
  assert.equal(found('dos-20261022T100000Z'), 'dos');
  assert.equal(found('d'), 'd');
  assert.equal(found('dos-20261022T100000Z~x'), '');
});

test('the card says how the series repeats', () => {
  const page = loadPage({now});
  const cases = [['dia', 'Se repite cada día'], ['semana', 'Se repite cada semana'], ['mes', 'Se repite cada mes'],
    ['año', 'Se repite cada año'], ['otra', 'Se repite'], ['', ''], [undefined, '']];
  for (const [repeat, text] of cases) assert.equal(page.value(`repeatText(${q(repeat)})`), text, String(repeat));
});
