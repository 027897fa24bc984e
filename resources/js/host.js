'use strict';
// What the host sends, and what it asks: the table of push keys, which the sections fill.

// ---- Messages from the host ----

// Push key → its handlers, in the order they were registered. A handler gets the key's value
// and the whole message, for the keys that come together (files with filesDir, rid with aiPart).
const hostHandlers = new Map();

function onHost(key, handler) {
  if (!hostHandlers.has(key)) hostHandlers.set(key, []);
  hostHandlers.get(key).push(handler);
}

// One message: each of its keys to their handlers, in the message's order; unknown keys are
// ignored, and a handler that fails is reported without stopping the others.
window.velumoNative = function (m) {
  if (!m || typeof m !== 'object') return;
  for (const key of Object.keys(m)) {
    for (const handler of hostHandlers.get(key) || []) {
      try {
        handler(m[key], m);
      } catch (e) {
        if (typeof reportError === 'function') reportError(e); else console.error(e);
      }
    }
  }
};

// The keys every section hears.
onHost('reload', (v) => { if (v) { applyTheme(); render(); } });
onHost('go', (go) => { if (go && !isMini) show(go.view || 'agenda'); });
onHost('toast', (text) => { if (typeof text === 'string') toast(text); });
onHost('error', (text) => { if (typeof text === 'string') toast(text, true); });

// ---- Questions from the host ----

// The agenda is wanted whenever the main page is open.
window.connected = function (key) { return key === 'a' && !isMini; };

// The section of the main page under a point of the window, '' outside every section.
function sectionAt(x, y) {
  const view = document.elementFromPoint(x, y)?.closest('.view');
  return view && !view.hidden ? view.id : '';
}

// Where files dropped at (x, y) fell, for the host: Archivos takes them all; Inspiración takes the
// `images` among them, each a tile on its way like a pasted image, whose req the host answers.
function dropTarget(x, y, images) {
  const section = sectionAt(x, y);
  const reqs = section === 'inspiracion' ? imagesArriving(Math.min(Number(images) || 0, 100)) : [];
  return JSON.stringify({section, reqs});
}
