'use strict';
// Long lists: RowList keeps its rows by key, makes again only the rows whose signature changed,
// puts them in the new order, and shows a page of rows with "Mostrar más" for the rest.
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

// A page with just enough of a document for a list: elements that hold children in order.
function listPage() {
  const page = loadPage();
  page.run(`
    class Node {
      constructor(tag) { Object.assign(this, {tag, children: [], parent: null, className: '', textContent: ''}); }
      get firstChild() { return this.children[0] || null; }
      get nextSibling() { const s = this.parent.children; return s[s.indexOf(this) + 1] || null; }
      insertBefore(node, before) {
        node.remove();
        const at = before ? this.children.indexOf(before) : this.children.length;
        this.children.splice(at, 0, node);
        node.parent = this;
      }
      append(...nodes) {
        for (const n of nodes) this.insertBefore(typeof n === 'string' ? Object.assign(new Node('#text'), {textContent: n}) : n, null);
      }
      remove() { if (this.parent) this.parent.children.splice(this.parent.children.indexOf(this), 1); this.parent = null; }
      addEventListener() {}
    }
    document.createElement = (tag) => new Node(tag);
    var made = [];
    var list = new Node('ul');
    var rows = new RowList(list, {key: (x) => x.k, signature: (x) => x.v, page: 3,
      make: (x) => { made.push(x.k); return Object.assign(new Node('li'), {textContent: x.k + '=' + x.v}); }});
    // What the list shows, and which rows were made by the last draw.
    var drawn = (items) => { made = []; rows.show(items, 'Nada'); return {shown: list.children.map((n) => n.className === 'more' ? 'más' : n.textContent), made}; };
    var nodes = () => list.children.slice();`);
  return page;
}

const items = (text) => (text ? text.split(' ').map((p) => { const [k, v] = p.split('='); return {k, v}; }) : []);

test('a list keeps the rows that did not change, in the new order', () => {
  const cases = [
    // [before, after, rows shown after, rows made for after]
    ['a=1 b=1 c=1', 'a=1 b=1 c=1', ['a=1', 'b=1', 'c=1'], []],
    ['a=1 b=1 c=1', 'a=1 b=2 c=1', ['a=1', 'b=2', 'c=1'], ['b']],
    ['a=1 b=1 c=1', 'c=1 a=1 b=1', ['c=1', 'a=1', 'b=1'], []],
    ['a=1 b=1 c=1', 'a=1 c=1', ['a=1', 'c=1'], []],
    ['a=1 c=1', 'a=1 b=1 c=1', ['a=1', 'b=1', 'c=1'], ['b']],
    ['a=1 b=1', 'b=1 a=2', ['b=1', 'a=2'], ['a']],
    ['a=1 a=2', 'a=1 a=2', ['a=1', 'a=2'], []],                  // the same key twice: a row each
    ['a=1 b=1', '', ['Nada'], []],
    ['', 'a=1', ['a=1'], ['a']],                                 // what an empty list says goes
    ['a=1 b=1 c=1 d=1 e=1', 'a=1 b=1 c=1 d=1 e=1', ['a=1', 'b=1', 'c=1', 'más'], []],
    ['a=1 b=1 c=1 d=1', 'd=1 a=1 b=1 c=1', ['d=1', 'a=1', 'b=1', 'más'], ['d']],
  ];
  for (const [before, after, shown, made] of cases) {
    const page = listPage();
    page.run(`drawn(${JSON.stringify(items(before))})`);
    page.run(`var old = new Map(nodes().map((n) => [n.textContent, n]))`);
    assert.deepEqual(page.value(`drawn(${JSON.stringify(items(after))})`), {shown, made}, `${before} → ${after}`);
    // The rows not made again are the very nodes that were there.
    assert.ok(page.run(`nodes().filter((n) => !['more', 'empty'].includes(n.className) && !made.includes(n.textContent.split('=')[0]))
      .every((n) => old.get(n.textContent) === n)`), `${before} → ${after}`);
  }
});

test('a long list shows a page more at a time, and a forgotten row is made again', () => {
  const page = listPage();
  page.run(`drawn(${JSON.stringify(items('a=1 b=1 c=1 d=1 e=1 f=1 g=1'))})`);
  assert.equal(page.value(`list.children.at(-1).firstChild.textContent`), 'Mostrar 3 más (quedan 4)');
  page.run(`made = []; rows.grow()`);
  assert.deepEqual(page.value(`[list.children.map((n) => n.className === 'more' ? 'más' : n.textContent), made]`),
    [['a=1', 'b=1', 'c=1', 'd=1', 'e=1', 'f=1', 'más'], ['d', 'e', 'f']]);
  page.run(`made = []; rows.grow()`);
  assert.deepEqual(page.value('[list.children.length, made]'), [7, ['g']]);
  page.run(`rows.forget('c')`);
  assert.deepEqual(page.value(`drawn(${JSON.stringify(items('a=1 b=1 c=1 d=1 e=1 f=1 g=1'))}).made`), ['c']);
  // A new search starts again from the first page, with every row made again.
  page.run('rows.reset()');
  assert.deepEqual(page.value(`drawn(${JSON.stringify(items('a=1 b=1 c=1 d=1'))})`),
    {shown: ['a=1', 'b=1', 'c=1', 'más'], made: ['a', 'b', 'c']});
});
