'use strict';
// What the host sends: one function takes every message.

// ---- Messages from the host ----

window.velumoNative = function (m) {
  if (!m || typeof m !== 'object') return;
  if (m.reload) { applyTheme(); render(); }
  if (m.shown && isMini) $('mini-input').focus();  // the panel opened: ready for a quick task
  if (m.go && !isMini) {
    show(m.go.view || 'agenda');
    const e = m.go.event && eventOfNotice(m.go.event);  // "Abrir" on a notice
    if (e) showEvent(e);
  }
  if (typeof m.postpone === 'string' && !isMini) postponeTask(m.postpone);
  if (Array.isArray(m.events)) { agenda = {events: m.events, reminders: m.reminders || [], calendars: m.calendars || []}; agendaSynced = agendaLoaded = agendaHeard = true; render(); }
  if (m.agendaError) { agendaLoaded = true; render(); }
  if (m.files) {
    $('files-dir').textContent = 'Carpeta: ' + m.filesDir;
    $('set-filesdir').textContent = (m.filesCustom ? 'Carpeta elegida: ' : 'Carpeta de Velumo: ') + m.filesDir;
    $('busy').hidden = !m.filesBusy;
    filesArrived(m.files);
  }
  // Handed over from outside (the command line, the desktop): a task, or a note.
  if (typeof m.siri === 'string' && m.siri.trim()) { addTask(m.siri); toast('Tarea apuntada: ' + m.siri.trim().slice(0, 60)); }
  if (m.siriNote && typeof m.siriNote === 'object') {
    const n = m.siriNote;
    store.set('velumo.notas', [{id: newId(), titulo: String(n.title || '').trim() || 'Sin título', cuerpo: String(n.body || ''), fecha: today(), origen: 'fuera'}, ...notes()]);
    render();
    toast('Nota añadida');
  }
  // Saved with the capture key: kept at once in the chosen board (a link once, with its page's
  // title and picture when they arrive); the host's notice says what was kept.
  if (m.clip && typeof m.clip === 'object') {
    const c = m.clip, tablero = boards().some((b) => b.id === c.to) ? c.to : '';
    let kept = {again: false};
    if (c.url) {
      kept = keepLink(String(c.url), tablero, String(c.title || ''));
    } else {
      kept.item = {id: newId(), url: '', archivo: '', titulo: c.title || c.app || 'Sin título', desc: c.app && c.app !== c.title ? c.app : '', tablero};
      store.set('velumo.tablero', [kept.item, ...board()]);
      render();
    }
    post({op: 'clipKept', title: kept.item.titulo, again: kept.again});
  }
  if (m.ai && typeof m.ai === 'object') {
    $('ai-why').hidden = !!m.ai.ok;
    $('ai-why').textContent = m.ai.why || '';
    $('ai-ask').disabled = !m.ai.ok;
  }
  if (typeof m.rid === 'number' && aiShown.has(m.rid)) {
    const answer = aiShown.get(m.rid);
    if (typeof m.aiPart === 'string') answer.textContent = m.aiPart;
    if (typeof m.answer === 'string') { answer.textContent = m.answer; aiShown.delete(m.rid); }
    if (typeof m.aiError === 'string') { answer.textContent = m.aiError; answer.classList.add('error'); aiShown.delete(m.rid); }
  }
  if (m.upd && typeof m.upd === 'object') {
    $('upd-title').textContent = `Hay una versión nueva: Velumo ${m.upd.version || ''}`;
    $('upd-notes').textContent = m.upd.notes || '';
    $('upd').hidden = false;
  }
  // A build that checks for no updates (the system brings them): no button, as the menu has no item.
  if (m.updSystem === true) { $('set-updcheck').parentElement.hidden = true; $('set-updsystem').hidden = false; }
  if (typeof m.toast === 'string') toast(m.toast);
  if (typeof m.error === 'string') toast(m.error, true);
  if (typeof m.login === 'boolean') $('set-login').checked = m.login;
  if (typeof m.menubar === 'boolean') $('set-menubar').checked = m.menubar;
  if (typeof m.tray === 'boolean') $('set-tray-none').hidden = m.tray;
  if (typeof m.saved === 'string') eventAnswered(m.saved, 'Evento añadido a la agenda');
  if (typeof m.edited === 'string') eventAnswered(m.edited, 'Evento guardado');
  if (typeof m.deleted === 'string') { eventShown = null; toast('Evento borrado'); }
  if (typeof m.error === 'string' && typeof m.ref === 'string') eventAnswered(m.ref, null);
  if (typeof m.notifyOk === 'boolean') $('set-notices-off').hidden = m.notifyOk;
  if (m.captureKey && typeof m.captureKey === 'object') captureKeyState(m.captureKey);
  if ('a11y' in m) {
    // null: this desktop has no switch that Velumo can read.
    $('set-a11y-row').hidden = $('set-a11yhelp').hidden = typeof m.a11y !== 'boolean';
    $('set-a11y').checked = m.a11y === true;
  }
  if (m.pdfSaved) toast('PDF guardado');
  if (typeof m.obsWritten === 'number') toast(m.obsWritten === 1 ? 'Nota enviada a Obsidian' : `${m.obsWritten} notas enviadas a Obsidian`);
  if (m.obs) vaultRead(m.obs);
  if (m.imgSaved) {
    const r = m.imgSaved, job = pending.get(r.req);
    pending.delete(r.req);
    // A link is kept already; a failed image adds nothing: the error says why.
    if (job && job.kind === 'link') linkAnswered(job.id, r);
    else if (r.error) toast(r.error, true);
    else if (job && r.file)
      store.set('velumo.tablero', [{id: newId(), url: '', archivo: r.file, titulo: r.title || '', desc: r.desc || '', tablero: job.tablero || ''}, ...board()]);
    render();
  }
  if (m.mail) {
    if (m.mail.error) { mail = {list: [], accounts: []}; renderMail(); $('mail-status').textContent = mailError(m.mail.error); }
    else { mail = {list: m.mail.list || [], accounts: m.mail.accounts || []}; renderMail(); }
  }
  if (m.mailMsg) {
    const r = m.mailMsg;
    if (r.error) {
      if (mailOpen && mailOpen.id === r.id && $('mail-body').textContent === 'Cargando…') $('mail-body').textContent = '';
      toast(mailError(r.error), true);
    } else if (typeof r.body === 'string' && mailOpen && mailOpen.id === r.id) {
      if (r.body) showMailBody(r.body, r.links); else $('mail-body').textContent = '(Mensaje sin texto)';
      if (r.to) $('mail-meta').textContent = `${mailOpen.from || 'Sin remitente'} → ${r.to} · ${formatMailDate(mailOpen.date)} · ${r.acc}`;
      markMailRead(mailOpen);
    }
  }
  if (Array.isArray(m.folders)) renderImportFolders(m.folders, m.notesUnreadable);
  if (Array.isArray(m.notes)) mergeImported(m.notes, m.notesUnreadable);
  if (typeof m.notesError === 'string') { $('import-status').textContent = m.notesError; importAsked = null; toast(m.notesError, true); }
  if (m.mailAccounts) {
    renderMailAccounts(m.mailAccounts);
    if (m.mailAccounts.error) toast(m.mailAccounts.error, true);
  }
  if (m.place && typeof m.place === 'object') placeFound(m.place);
  if (Array.isArray(m.contacts)) contactsArrived(m.contacts);
  if (typeof m.contactsError === 'string') { $('contacts-status').hidden = false; $('contacts-status').textContent = m.contactsError; }
  if (m.text) {
    const r = m.text;
    if (r.error) { toast(r.error, true); return; }
    const doc = new DOMParser().parseFromString(r.body, 'text/html');
    $('reader').hidden = false;
    $('reader-title').textContent = doc.title || 'Sin título';
    $('reader-text').textContent = (doc.body ? doc.body.innerText || doc.body.textContent : r.body).trim().slice(0, 20000);
  }
};

// The agenda is wanted whenever the main page is open.
window.connected = function (key) { return key === 'a' && !isMini; };
