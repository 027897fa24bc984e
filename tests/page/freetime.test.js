'use strict';
// The assistant's view of the week: busy spans merged, free spans within working hours from now
// on, all-day events named but not busy; across a change of the clocks too.
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const q = JSON.stringify;
const event = (title, date, time, hours, fields = {}) => ({id: title, eid: title, title, date, time, hours, place: '', rid: '', ...fields});

// Thursday 25 March 2027, 08:00 in Madrid; the clocks go forward on Sunday the 28th at 02:00.
const now = Date.parse('2027-03-25T08:00:00+01:00');

// The busy and free spans of the day `iso` for these events, as the prompt says them.
function day(events, iso, at = now) {
  const page = loadPage({now: at});
  return page.value(`(() => { const busy = busySpans(${q(events)}, ${q(iso)});
    return [spansText(busy, ${q(iso)}), spansText(freeSpans(busy, ${q(iso)}, ${at}), ${q(iso)})]; })()`);
}

test('busy spans merged and clipped to the day, free ones within working hours', () => {
  const cases = [
    ['nothing that day', [], '2027-03-26', '', 'de 09:00 a 18:00'],
    ['one meeting', [event('a', '2027-03-26', '10:00', 1)], '2027-03-26', 'de 10:00 a 11:00',
      'de 09:00 a 10:00, de 11:00 a 18:00'],
    ['overlapping, one inside another, touching', [event('a', '2027-03-26', '10:00', 1.5), event('b', '2027-03-26', '11:00', 1),
      event('c', '2027-03-26', '10:15', 0.25), event('d', '2027-03-26', '12:00', 1), event('e', '2027-03-26', '15:00', 1)],
    '2027-03-26', 'de 10:00 a 13:00, de 15:00 a 16:00', 'de 09:00 a 10:00, de 13:00 a 15:00, de 16:00 a 18:00'],
    ['out of working hours: busy, but no free time taken', [event('a', '2027-03-26', '07:00', 1), event('b', '2027-03-26', '20:00', 2)],
      '2027-03-26', 'de 07:00 a 08:00, de 20:00 a 22:00', 'de 09:00 a 18:00'],
    ['across the working day\'s edges', [event('a', '2027-03-26', '08:00', 2), event('b', '2027-03-26', '17:30', 1)],
      '2027-03-26', 'de 08:00 a 10:00, de 17:30 a 18:30', 'de 10:00 a 17:30'],
    ['all day: named, not busy', [event('Festivo', '2027-03-26', '', 24)], '2027-03-26', '', 'de 09:00 a 18:00'],
    ['an instant takes no time', [event('Llamar', '2027-03-26', '12:00', 0)], '2027-03-26', '', 'de 09:00 a 18:00'],
    ['a night crossing midnight, seen from each day', [event('Guardia', '2027-03-26', '22:00', 10)], '2027-03-26',
      'de 22:00 a 24:00', 'de 09:00 a 18:00'],
    ['… and the morning after', [event('Guardia', '2027-03-26', '22:00', 10)], '2027-03-27', 'de 00:00 a 08:00', 'de 09:00 a 18:00'],
    ['a meeting all the working day long', [event('Curso', '2027-03-26', '09:00', 9)], '2027-03-26', 'de 09:00 a 18:00', ''],
  ];
  for (const [name, events, iso, busy, free] of cases) assert.deepEqual(day(events, iso), [busy, free], name);
});

test('the gap under fifteen minutes is left out, the rest kept', () => {
  assert.deepEqual(day([event('a', '2027-03-26', '09:10', 1), event('b', '2027-03-26', '10:20', 1)], '2027-03-26'),
    ['de 09:10 a 10:10, de 10:20 a 11:20', 'de 11:20 a 18:00']);
});

test('today\'s free time starts now', () => {
  const at = Date.parse('2027-03-25T11:40:00+01:00');
  const cases = [
    [[], 'de 11:40 a 18:00'],
    [[event('a', '2027-03-25', '11:00', 1)], 'de 12:00 a 18:00'],
    [[event('a', '2027-03-25', '13:00', 1)], 'de 11:40 a 13:00, de 14:00 a 18:00'],
  ];
  for (const [events, free] of cases) assert.equal(day(events, '2027-03-25', at)[1], free, q(events));
  assert.equal(day([], '2027-03-25', Date.parse('2027-03-25T18:30:00+01:00'))[1], '');
});

test('the week the clocks go forward: real lengths, and the days as the wall clock has them', () => {
  // Saturday 23:00 for four real hours ends at 04:00 on Sunday, since 02:00 becomes 03:00.
  const night = event('Fiesta', '2027-03-27', '23:00', 4);
  assert.deepEqual(day([night], '2027-03-28'), ['de 00:00 a 04:00', 'de 09:00 a 18:00']);
  assert.deepEqual(day([night], '2027-03-27'), ['de 23:00 a 24:00', 'de 09:00 a 18:00']);
  assert.deepEqual(day([event('Misa', '2027-03-28', '10:00', 1)], '2027-03-28'), ['de 10:00 a 11:00', 'de 09:00 a 10:00, de 11:00 a 18:00']);
});

test('the prompt: seven days from today, each with its busy and free time and all-day events', () => {
  const page = loadPage({now});
  page.run(`agenda = {events: ${q([
    event('Dentista', '2027-03-25', '10:00', 1),
    event('Viaje', '2027-03-26', '', 48),
    event('Clase', '2027-04-01', '16:00', 2),  // a week on: not in these seven days
  ])}, reminders: [], calendars: []}`);
  const text = page.value('weekForPrompt()');
  assert.equal(text, [
    'Horario de trabajo: de 09:00 a 18:00. Tiempo ocupado y libre de los próximos siete días (el libre, dentro del horario de trabajo y a partir de ahora):',
    '- jueves 2027-03-25: ocupado de 10:00 a 11:00; libre de 09:00 a 10:00, de 11:00 a 18:00',
    '- viernes 2027-03-26: ocupado nada; libre de 09:00 a 18:00; todo el día: Viaje',
    '- sábado 2027-03-27: ocupado nada; libre de 09:00 a 18:00; todo el día: Viaje',
    '- domingo 2027-03-28: ocupado nada; libre de 09:00 a 18:00',
    '- lunes 2027-03-29: ocupado nada; libre de 09:00 a 18:00',
    '- martes 2027-03-30: ocupado nada; libre de 09:00 a 18:00',
    '- miércoles 2027-03-31: ocupado nada; libre de 09:00 a 18:00',
  ].join('\n'));
  // It is part of what the model is given.
  assert.ok(page.value('agendaForPrompt()').includes(text));
});
