'use strict';
// Correo: the newest messages of every account, and the accounts listed in Ajustes.

// ---- Mail ----

let mail = {list: [], accounts: []};
let mailOpen = null;  // the message shown in the reader

// The host's error codes, as a person reads them.
function mailError(code) {
  if (code === 'closed') return 'No puedo conectar con el servidor de correo';
  if (code === 'perm') return 'Falta la contraseña o no es correcta';
  if (!code || code === 'error') return 'No se ha podido leer el correo';
  return code;
}

function askMail() {
  $('mail-status').textContent = 'Buscando mensajes…';
  post({op: 'mailList', n: 40});
}

function formatMailDate(ms) {
  if (!ms) return 'sin fecha';
  const d = new Date(ms), now = new Date();
  return d.toDateString() === now.toDateString()
    ? d.toLocaleTimeString('es-ES', {hour: '2-digit', minute: '2-digit'})
    : d.toLocaleDateString('es-ES', {day: 'numeric', month: 'short', year: d.getFullYear() === now.getFullYear() ? undefined : 'numeric'});
}

function senderName(from) {
  const m = /^(.*?)\s*<[^>]*>$/.exec(from || '');
  return (m && m[1].replace(/^"|"$/g, '')) || from || 'Sin remitente';
}

// The message as the last list has it (a row may have been made from an earlier list).
const mailNow = (m) => mail.list.find((x) => x.id === m.id && x.acc === m.acc) || m;

function mailItem(m) {
  const several = mail.accounts.length > 1;
  const li = el('li', {className: 'mail-item' + (m.read ? '' : ' unread') + (mailOpen && mailOpen.id === m.id && mailOpen.acc === m.acc ? ' current' : ''), tabIndex: 0},
    el('span', {className: 'flag', textContent: m.flag ? '★' : '', title: m.flag ? 'Marcado' : ''}),
    el('span', {className: 'grow'},
      el('span', {className: 'from', textContent: senderName(m.from)}),
      el('span', {className: 'subject', textContent: m.subject || 'Sin asunto'})),
    el('span', {className: 'meta', textContent: formatMailDate(m.date) + (several ? ' · ' + m.acc : '')}));
  li.setAttribute('role', 'button');
  li.setAttribute('aria-label', `${m.read ? '' : 'No leído. '}${senderName(m.from)}: ${m.subject || 'Sin asunto'}`);
  const open = () => readMail(mailNow(m));
  li.addEventListener('click', open);
  li.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); open(); } });
  return li;
}

// A row is made again only when what it shows changes (the date follows the day).
let mailRows = null;
function renderMail() {
  mailRows = mailRows || new RowList($('mail-list'), {key: (m) => m.acc + '\u0000' + m.id, make: mailItem,
    signature: (m) => [JSON.stringify(m), mail.accounts.length > 1, formatMailDate(m.date),
                       !!(mailOpen && mailOpen.id === m.id && mailOpen.acc === m.acc)].join('\u0000')});
  mailRows.show(mail.list, mail.accounts.length ? 'No hay mensajes.' : 'No hay cuentas de correo. Añade una en Ajustes.');
  const unread = mail.list.filter((m) => !m.read).length;
  $('mail-unread').hidden = !unread;
  $('mail-unread').textContent = unread ? String(unread) : '';
  const failing = mail.accounts.filter((a) => a.error);
  $('mail-status').textContent = failing.map((a) => `${a.name}: ${mailError(a.error)}`).join(' · ');
}

// The message is read once its text has come (the server marks it then), or when the person
// says so; only an unread one offers "Marcar como leído".
function markMailRead(m) {
  m.read = true;
  if (mailOpen === m) $('mail-read').hidden = true;
  renderMail();
}

function readMail(m) {
  mailOpen = m;
  $('mail-reader').hidden = false;
  $('mail-read').hidden = !!m.read;
  $('mail-subject').textContent = m.subject || 'Sin asunto';
  $('mail-meta').textContent = `${m.from || 'Sin remitente'} · ${formatMailDate(m.date)} · ${m.acc}`;
  $('mail-body').textContent = 'Cargando…';
  post({op: 'mailMsg', i: m.i, id: m.id, acc: m.acc, act: 'body'});
  renderMail();
}

// The text of a message, as text; the links the host found in an HTML message ([from, to, url]
// over the text) are links that open outside, by the page's own rule for addresses.
function showMailBody(text, links) {
  const body = $('mail-body');
  body.replaceChildren();
  let at = 0;
  for (const link of Array.isArray(links) ? links : []) {
    const [from, to, url] = Array.isArray(link) ? link : [];
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < at || to <= from || to > text.length) continue;
    if (typeof url !== 'string' || !/^(https?|mailto):/i.test(url)) continue;
    body.append(text.slice(at, from));
    const a = el('a', {href: url, textContent: text.slice(from, to), title: url});
    a.addEventListener('click', (e) => { e.preventDefault(); openSaved(url); });
    body.append(a);
    at = to;
  }
  body.append(text.slice(at));
}

function mailAction(act) {
  if (!mailOpen) return;
  post({op: 'mailMsg', i: mailOpen.i, id: mailOpen.id, acc: mailOpen.acc, act});
  if (act === 'read') markMailRead(mailOpen);
}

function renderMailAccounts(a) {
  const list = $('set-mail'); list.replaceChildren();
  if (!a.desktop.length && !a.own.length) empty(list, 'Sin cuentas. Las cuentas de Evolution y de Cuentas en línea aparecen aquí solas.');
  for (const d of a.desktop) {
    list.append(el('li', {}, el('span', {className: 'grow', textContent: `${d.name} (${d.user}@${d.host})`}),
      el('span', {className: 'meta', textContent: `Gestionada en ${d.manager}${d.enabled ? '' : ' · desactivada'}`})));
  }
  for (const o of a.own) {
    const remove = el('button', {className: 'icon-button', textContent: 'Quitar', title: 'Quitar la cuenta'});
    remove.addEventListener('click', () => post({op: 'mailAccountRemove', id: o.id}));
    list.append(el('li', {}, el('span', {className: 'grow', textContent: `${o.name} (${o.user}@${o.host})`}),
      el('span', {className: 'meta', textContent: o.security === 'starttls' ? 'STARTTLS' : 'TLS'}), remove));
  }
}

// ---- What the host sends ----

onHost('mail', (r) => {
  if (!r) return;
  if (r.error) { mail = {list: [], accounts: []}; renderMail(); $('mail-status').textContent = mailError(r.error); }
  else { mail = {list: r.list || [], accounts: r.accounts || []}; renderMail(); }
});

onHost('mailMsg', (r) => {
  if (!r) return;
  if (r.error) {
    if (mailOpen && mailOpen.id === r.id && $('mail-body').textContent === 'Cargando…') $('mail-body').textContent = '';
    toast(mailError(r.error), true);
  } else if (typeof r.body === 'string' && mailOpen && mailOpen.id === r.id) {
    if (r.body) showMailBody(r.body, r.links); else $('mail-body').textContent = '(Mensaje sin texto)';
    if (r.to) $('mail-meta').textContent = `${mailOpen.from || 'Sin remitente'} → ${r.to} · ${formatMailDate(mailOpen.date)} · ${r.acc}`;
    markMailRead(mailOpen);
  }
});

onHost('mailAccounts', (a) => {
  if (!a) return;
  renderMailAccounts(a);
  if (a.error) toast(a.error, true);
});

onShown('correo', askMail);
onShown('ajustes', () => post({op: 'mailAccounts'}));

function wireMail() {
  $('mail-refresh').addEventListener('click', askMail);
  $('mail-open').addEventListener('click', () => mailAction('open'));
  $('mail-reply').addEventListener('click', () => mailAction('reply'));
  $('mail-read').addEventListener('click', () => mailAction('read'));
  // Velumo's own accounts, added in Ajustes.
  $('mail-form').security.addEventListener('change', (e) => { $('mail-form').port.placeholder = e.target.value === 'starttls' ? '143' : '993'; });
  $('mail-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const f = e.target;
    const account = {name: f.name.value.trim(), emails: f.email.value.trim() ? [f.email.value.trim()] : [],
                     host: f.host.value.trim(), security: f.security.value, user: f.user.value.trim()};
    if (f.port.value) account.port = Number(f.port.value);
    const message = {op: 'mailAccountSave', account};
    if (f.password.value) message.password = f.password.value;
    post(message);
    f.reset();
  });
}
