'use strict';
// The page's scripts in a bare V8 context, as they share one global scope in the window: for the
// logic that needs no document. `now` fixes the clock the scripts see (new Date() and Date.now());
// `fields` names the elements a test reads (plain objects with value, checked, textContent,
// hidden, whose listeners `fire` runs); every other id is missing. `reported` holds the errors the page reports.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const scripts = path.join(__dirname, '..', '..', 'resources', 'js');
// In the order the page loads them; main.js only wires the document and starts, so it stays out.
const order = ['core', 'host', 'tasks', 'notes', 'files', 'inspiration', 'agendagrid', 'agenda', 'agendafind', 'contacts',
               'places', 'settings',
               'mail', 'assistant', 'mini'];

function fixedDate(now) {
  const Real = Date;
  const at = typeof now === 'string' ? new Real(now).getTime() : now;
  class FixedDate extends Real {
    constructor(...args) { if (args.length) super(...args); else super(at); }
    static now() { return at; }
  }
  return FixedDate;
}

function loadPage({now = Date.now(), mini = false, fields = []} = {}) {
  const stored = new Map();
  const posted = [];
  const reported = [];
  const element = (id) => ({id, value: '', checked: false, textContent: '', hidden: false, listeners: {},
    addEventListener(type, run) { (this.listeners[type] ||= []).push(run); }});
  const elements = new Map(fields.map((id) => [id, element(id)]));
  // What a person does to a field: its listeners of `type` run with it as the target.
  const fire = (id, type) => { for (const run of elements.get(id).listeners[type] || []) run({target: elements.get(id)}); };
  const byId = (id) => elements.get(id) || null;
  const nothing = () => null;
  const sandbox = {
    console, URLSearchParams, URL,
    setTimeout: () => 0,
    clearTimeout: () => {},
    location: {search: mini ? '?mini=1' : ''},
    localStorage: {
      getItem: (k) => (stored.has(k) ? stored.get(k) : null),
      setItem: (k, v) => stored.set(k, String(v)),
      removeItem: (k) => stored.delete(k),
      clear: () => stored.clear(),
    },
    document: {getElementById: byId, activeElement: null, querySelector: nothing, querySelectorAll: () => [], addEventListener: () => {}},
    matchMedia: () => ({matches: false, addEventListener: () => {}}),
    Date: fixedDate(now),
    reportError: (e) => reported.push(e),
  };
  sandbox.window = sandbox;
  sandbox.webkit = {messageHandlers: {velumo: {postMessage: (m) => posted.push(m)}}};
  const context = vm.createContext(sandbox);
  for (const name of order) {
    const file = path.join(scripts, name + '.js');
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, {filename: file});
  }
  // `run` evaluates in the page's scope, where its `let` and `const` names live.
  const run = (code) => vm.runInContext(code, context);
  // `value` gives a result as plain data of this realm, for deepStrictEqual.
  return {run, value: (code) => JSON.parse(run(`JSON.stringify(${code})`) ?? 'null'), stored, posted, reported, elements, fire};
}

module.exports = {loadPage};
