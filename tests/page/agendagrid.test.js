'use strict';
// The Agenda's hour grid and month: events placed by their real start and end in the person's
// zone (Europe/Madrid here), side by side where they overlap, all-day and multi-day events in the
// row above, days of 23 and 25 hours, events cut at midnight, and the month's "+N más".
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

// Monday 4 January 2027, 10:00 in Madrid.
const now = Date.parse('2027-01-04T10:00:00+01:00');
const q = JSON.stringify;
const page = loadPage({now});

const event = (id, date, time, hours, fields = {}) => ({id, eid: id, title: id, date, time, hours, dur: Math.min(hours, 24), rid: '', ...fields});

// A day's timed events as placed: [id, top, bottom, col, cols, before, after].
function placed(events, iso, real = true) {
  return page.value(`placeDay(${q(events)}, ${q(iso)}, ${real}).map((p) =>
    [p.e.id, +p.top.toFixed(2), +p.bottom.toFixed(2), p.col, p.cols, p.before, p.after])`);
}

test('overlapping events go side by side, each run of overlaps with its own number of columns', () => {
  const cases = [
    {name: 'apart', events: [event('a', '2027-01-04', '09:00', 1), event('b', '2027-01-04', '11:00', 1)],
     want: [['a', 9, 10, 0, 1, false, false], ['b', 11, 12, 0, 1, false, false]]},
    {name: 'one after another touch but do not overlap',
     events: [event('a', '2027-01-04', '09:00', 1), event('b', '2027-01-04', '10:00', 1)],
     want: [['a', 9, 10, 0, 1, false, false], ['b', 10, 11, 0, 1, false, false]]},
    {name: 'three in a run: the third takes the first column back',
     events: [event('c', '2027-01-04', '11:00', 0.5), event('a', '2027-01-04', '10:00', 1), event('b', '2027-01-04', '10:30', 1.5),
              event('d', '2027-01-04', '14:00', 1)],
     want: [['a', 10, 11, 0, 2, false, false], ['b', 10.5, 12, 1, 2, false, false], ['c', 11, 11.5, 0, 2, false, false],
            ['d', 14, 15, 0, 1, false, false]]},
    {name: 'three at once', events: ['x', 'y', 'z'].map((id) => event(id, '2027-01-04', '12:00', 1)),
     want: [['x', 12, 13, 0, 3, false, false], ['y', 12, 13, 1, 3, false, false], ['z', 12, 13, 2, 3, false, false]]},
    {name: 'a short one is drawn half an hour high and overlaps as drawn',
     events: [event('s', '2027-01-04', '08:00', 0.1), event('t', '2027-01-04', '08:15', 0.25)],
     want: [['s', 8, 8.5, 0, 2, false, false], ['t', 8.25, 8.75, 1, 2, false, false]]},
    {name: 'all-day and multi-day ones are not in the hours',
     events: [event('todo', '2027-01-04', '', 24), event('viaje', '2027-01-03', '18:00', 50), event('a', '2027-01-04', '09:00', 1)],
     want: [['a', 9, 10, 0, 1, false, false]]},
  ];
  for (const c of cases) assert.deepEqual(placed(c.events, '2027-01-04'), c.want, c.name);
});

test('an event that crosses midnight is on both days, cut at the edge', () => {
  const late = event('tarde', '2027-01-04', '22:00', 4);
  assert.deepEqual(placed([late], '2027-01-04'), [['tarde', 22, 24, 0, 1, false, true]]);
  assert.deepEqual(placed([late], '2027-01-05'), [['tarde', 0, 2, 0, 1, true, false]]);
  // The week's index has it under both days, and an event ending at 00:00 under its own only.
  const byDay = page.value(`Object.fromEntries([...eventsByDay(${q([late, event('fin', '2027-01-06', '23:00', 1)])},
    '2027-01-04', 7)].map(([d, l]) => [d, l.map((e) => e.id)]))`);
  assert.deepEqual(byDay, {'2027-01-04': ['tarde'], '2027-01-05': ['tarde'], '2027-01-06': ['fin'], '2027-01-07': [],
    '2027-01-08': [], '2027-01-09': [], '2027-01-10': []});
});

test('a day the clocks change has 23 or 25 hours, and its events are placed by real time', () => {
  const cases = [
    // [day, hours, the first hours down the side, an event at 10:00 in real and in clock hours]
    ['2027-01-04', 24, ['00:00', '01:00', '02:00', '03:00'], 10, 10],
    ['2027-03-28', 23, ['00:00', '01:00', '03:00', '04:00'], 9, 10],
    ['2027-10-31', 25, ['00:00', '01:00', '02:00', '02:00'], 11, 10],
  ];
  for (const [iso, hours, side, real, wall] of cases) {
    assert.equal(page.value(`dayHours(${q(iso)})`), hours, iso);
    const marks = page.value(`hourMarks(${q(iso)}, true).map((m) => m.label)`);
    assert.equal(marks.length, hours, iso);
    assert.deepEqual(marks.slice(0, 4), side, iso);
    assert.equal(marks[marks.length - 1], '23:00', iso);
    const at10 = [event('diez', iso, '10:00', 1)];
    assert.deepEqual(placed(at10, iso, true)[0].slice(1, 3), [real, real + 1], iso);
    assert.deepEqual(placed(at10, iso, false)[0].slice(1, 3), [wall, wall + 1], iso);
    // And back: the time at those hours of the column.
    assert.deepEqual(page.value(`timeAt(${q(iso)}, ${real}, true)`), {date: iso, time: '10:00'}, iso);
    assert.deepEqual(page.value(`timeAt(${q(iso)}, ${wall}, false)`), {date: iso, time: '10:00'}, iso);
  }
  // The night the clocks change: from 01:30 for two real hours.
  assert.deepEqual(placed([event('noche', '2027-03-28', '01:30', 2)], '2027-03-28', true)[0].slice(1, 3), [1.5, 3.5]);
  assert.deepEqual(placed([event('noche', '2027-03-28', '01:30', 2)], '2027-03-28', false)[0].slice(1, 3), [1.5, 4.5]);
  // A move by one day keeps the time of day across the change; by hours it counts real time.
  assert.deepEqual(page.value(`movedEvent(${q(event('m', '2027-03-27', '10:00', 1))}, 1, 0)`), {date: '2027-03-28', time: '10:00', dur: 1});
  assert.deepEqual(page.value(`movedEvent(${q(event('m', '2027-03-28', '01:00', 1))}, 0, 1.1, 0.6)`), {date: '2027-03-28', time: '03:00', dur: 1.5});
});

test('all-day and multi-day events are bars above the grid, in lanes that do not overlap', () => {
  const events = [
    event('congreso', '2027-01-02', '', 96),          // from the Saturday before the week, to Tuesday
    event('viaje', '2027-01-05', '18:00', 50),        // timed, more than a day: Tuesday to Thursday
    event('fiesta', '2027-01-06', '', 24),
    event('puente', '2027-01-09', '', 72),            // Saturday to Monday after the week
    event('cita', '2027-01-05', '10:00', 1),          // in the hours
  ];
  const bars = page.value(`allDayBars(eventsByDay(${q(events)}, '2027-01-04', 7), '2027-01-04', 7)
    .map((b) => [b.e.id, b.from, b.to, b.lane, b.before, b.after])`);
  assert.deepEqual(bars, [
    ['congreso', 0, 1, 0, true, false],
    ['viaje', 1, 3, 1, false, false],
    ['fiesta', 2, 2, 0, false, false],
    ['puente', 5, 6, 0, false, true],
  ]);
});

test('the month: weeks from Monday, a few events a day and "+N más" for the rest', () => {
  const many = (n, iso) => Array.from({length: n}, (_, i) => event(`e${n}-${i}`, iso, `${String(8 + i).padStart(2, '0')}:00`, 1));
  const events = [...many(3, '2027-01-12'), ...many(4, '2027-01-13'), ...many(7, '2027-01-14'), event('viaje', '2027-01-30', '', 72)];
  const weeks = page.value(`monthWeeks('2027-01-20', ${q(events)}).map((w) => w.map((d) =>
    [d.iso, d.inMonth, d.shown.map((e) => e.id), d.more]))`);
  assert.equal(weeks.length, 5);
  assert.deepEqual(weeks.map((w) => w[0][0]), ['2026-12-28', '2027-01-04', '2027-01-11', '2027-01-18', '2027-01-25']);
  assert.deepEqual(weeks[0][0].slice(0, 2), ['2026-12-28', false]);
  const day = (iso) => weeks.flat().find((d) => d[0] === iso);
  const cases = [
    ['2027-01-12', ['e3-0', 'e3-1', 'e3-2'], 0],
    ['2027-01-13', ['e4-0', 'e4-1'], 2],
    ['2027-01-14', ['e7-0', 'e7-1'], 5],
    ['2027-01-11', [], 0],
    ['2027-01-31', ['viaje'], 0],
  ];
  for (const [iso, shown, more] of cases) assert.deepEqual(day(iso).slice(2), [shown, more], iso);
  // The trip goes on into February, past the weeks shown; a month that begins on a Monday.
  assert.deepEqual(weeks[4][6][0], '2027-01-31');
  const february = page.value(`monthWeeks('2027-02-10', []).map((w) => w[0].iso)`);
  assert.deepEqual(february, ['2027-02-01', '2027-02-08', '2027-02-15', '2027-02-22']);
  assert.deepEqual(page.value(`[addMonths('2027-01-31', 1), addMonths('2027-01-15', -1), weekStart('2027-01-10')]`),
    ['2027-02-01', '2026-12-01', '2027-01-04']);
});

test('an event written in another zone shows its start there too', () => {
  const cases = [
    [{zone: 'America/New_York'}, '04:00 en America/New York'],
    [{zone: 'Europe/Madrid'}, ''],
    [{zone: ''}, ''],
    [{}, ''],
    [{zone: 'No/Existe'}, ''],
    [{zone: 'America/New_York', time: ''}, ''],
  ];
  for (const [fields, want] of cases)
    assert.equal(page.value(`zoneText(${q(event('z', '2027-01-04', '10:00', 1, fields))})`), want, q(fields));
});
