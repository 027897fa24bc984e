// A page that sends fuzzed messages to every op of the main page's table: each op with its own
// fields, of the right type or not, of any size, and with fields no op reads. Whatever would
// leave the machine stays on 127.0.0.1: addresses, servers and hosts come from the pools below;
// every other text is made without ':' so that it is never an address.
// fuzzRound(seed, n) sends n messages and returns how many went; the pushes are counted by key.
'use strict';

var ready = true;  // what the host's watchdog looks for
var pushes = {};
window.velumoNative = function (m) {
    for (var k in m) pushes[k] = (pushes[k] || 0) + 1;
};

function post(o) { window.webkit.messageHandlers.velumo.postMessage(o); }

function random(seed) {  // mulberry32
    return function () {
        seed |= 0; seed = seed + 0x6D2B79F5 | 0;
        var t = Math.imul(seed ^ seed >>> 15, 1 | seed);
        t = t + Math.imul(t ^ t >>> 7, 61 | t) ^ t;
        return ((t ^ t >>> 14) >>> 0) / 4294967296;
    };
}

function fuzzer(seed, port) {
    var r = random(seed);
    var local = 'http://127.0.0.1:' + port;
    var pick = function (list) { return list[Math.floor(r() * list.length)]; };
    // Texts inside arrays and objects stay short, so that a message stays within a few MB.
    var big = SCALE;
    var size = function (short) {
        var x = r();
        return x < 0.5 ? Math.floor(r() * 16) : x < 0.85 || short ? Math.floor(r() * 600)
             : x < 0.97 ? Math.floor(r() * 20000) : Math.floor(r() * 400000 * big);
    };
    var alphabets = ['abcxyz019 ', 'áéíñüç€ ', '\u0000\t\n"\\/<>&\'', '😀👍🏽ⅷ\u2028\u2029',
                     '.-_ ', '\ud800x\udfff'];
    var text = function (short) {
        var n = size(short), a = pick(alphabets), s = '';
        if (n > 2000) return pick(alphabets).charAt(0).repeat(n);
        for (var i = 0; i < n; i++) s += a.charAt(Math.floor(r() * a.length));
        return s;
    };
    var number = function () {
        return pick([0, 1, -1, 0.5, 1e300, -1e300, 2 ** 53, 2 ** 63, -(2 ** 63), 4.5,
                     Math.floor(r() * 1e6), r() * 100, NaN, Infinity]);
    };
    var value;
    var array = function (depth) {
        var n = Math.floor(r() * (depth === 0 && r() < 0.1 ? 2000 : 5)), a = [];
        for (var i = 0; i < n; i++) a.push(value(depth + 1));
        return a;
    };
    var object = function (depth) {
        var n = Math.floor(r() * 6), o = {};
        for (var i = 0; i < n; i++) o['_' + text(true).slice(0, 12)] = value(depth + 1);
        return o;
    };
    value = function (depth) {
        var x = r();
        if (depth > 3 || x < 0.35) return text(depth > 0);
        if (x < 0.55) return number();
        if (x < 0.65) return r() < 0.5;
        if (x < 0.7) return null;
        if (x < 0.85) return array(depth);
        return object(depth);
    };
    // A field of the type the op reads about half the time, anything else the rest.
    var or = function (good, short) { return r() < 0.5 ? good() : value(short ? 1 : 0); };
    var str = function () { return or(text); };
    var shortStr = function () { return or(function () { return text(true); }, true); };
    var bool = function () { return or(function () { return r() < 0.5; }); };
    var num = function () { return or(number); };
    var b64 = function () { return or(function () { return btoa(text().replace(/[^\x00-\xff]/g, 'x')); }); };
    var url = function () {
        return r() < 0.7 ? pick(['https://127.0.0.1:1/', local + '/', 'https://127.0.0.1:' + port + '/'])
                           + text().replace(/[^a-z0-9]/g, '').slice(0, 40)
                         : value(0);
    };
    var date = function () {
        return or(function () {
            return pick(['2031-', '2024-', '1999-']) + pick(['01-', '02-', '13-']) + pick(['05', '30', '31']);
        });
    };
    var list = function (item) {
        return or(function () {
            var n = Math.floor(r() * (r() < 0.9 ? 4 : 300)), a = [];
            for (var i = 0; i < n; i++) a.push(item());
            return a;
        });
    };
    var account = function () {
        return or(function () {
            return { id: or(function () { return pick(['', 'a', 'b', text()]); }), name: str(),
                     emails: list(shortStr), host: pick(['127.0.0.1', '', 'a b', '/x']),
                     user: str(), security: pick(['tls', 'starttls', text()]), enabled: bool(),
                     port: pick([1, 9, 0, 70000, 'x', null]) };
        });
    };
    var ops = {
        ready: {}, changed: {},
        openURL: { url: url }, copy: { text: str },
        prefs: { newCal: str, menubar: bool, dock: bool, clipNtf: bool, clipAsk: bool,
                 aiEndpoint: function () { return local + '/v' + Math.floor(r() * 3); },
                 aiModel: str, login: bool },
        loginStatus: {}, badge: { label: str }, sound: { name: str },
        lsImport: { all: function () { return or(function () { return object(0); }); } },
        lsSet: { k: str, v: str }, lsDel: { k: str }, lsClear: {}, revealData: {},
        filesList: {}, filesPick: {}, filesReset: {}, filesReveal: {},
        filesPrefs: { compress: bool, ocr: bool }, filesAdd: {},
        fileSave: { name: str, b64: b64 }, fileOpen: { name: str, mode: str },
        fileReveal: { name: str }, fileTrash: { name: str },
        save: { filename: str, data: str },
        fetchText: { url: url, req: str }, imgFetch: { url: url, req: str },
        imgSave: { req: str, ext: str, b64: b64 }, imgPaste: { req: str },
        appIcons: {}, appIcon: { reset: bool, png: b64 },
        obsPick: {}, obsRead: {}, obsOff: {},
        obsWrite: { files: function () { return list(function () { return { name: shortStr(), text: shortStr() }; }); } },
        pdf: { filename: str, html: str },
        sync: {},
        add: { ref: str, date: date, time: str, title: str, dur: num, place: str, repeat: str, calId: str,
               alarms: function () { return list(num); } },
        eventEdit: { eid: str, calId: str, rid: str, ref: str, scope: str, date: date, time: str,
                     title: str, dur: num, place: str },
        eventDel: { eid: str, calId: str, rid: str, ref: str, scope: str },
        look: { dark: bool }, done: { id: str }, contacts: {},
        notify: { test: bool,
                  list: function () { return list(function () { return { id: shortStr(), at: num(), title: shortStr(), body: shortStr() }; }); } },
        mailList: { n: num }, mailMsg: { acc: str, i: num, id: num, act: str },
        mailAccounts: {}, mailAccountSave: { account: account, password: str },
        mailAccountRemove: { id: str },
        noteFolders: {}, notes: { folders: function () { return list(shortStr); }, since: num },
        clipTargets: { list: function () { return list(function () { return { id: shortStr(), title: shortStr() }; }); } },
        place: { q: str, req: str, dark: bool },
        lookOpen: { title: str, lat: num, lon: num }, lookClose: {},
        mapsOpen: { title: str, lat: num, lon: num },
        aiStatus: {}, ai: { prompt: str, rid: num },
        updCheck: {}, updOpen: {}
    };
    var names = Object.keys(ops);
    return function () {
        var name = pick(names), fields = ops[name], m = { op: name };
        for (var k in fields) if (r() < 0.8) m[k] = fields[k]();
        var unknown = Math.floor(r() * 3);
        for (var i = 0; i < unknown; i++) m['_' + text(true).slice(0, 8)] = value(0);
        return m;
    };
}

function fuzzRound(seed, n) {
    var next = fuzzer(seed, PORT), done = 0;
    window.fuzzing = true;
    for (var i = 0; i < n; i++) {
        var m = next();
        try { post(m); count(m.op); done++; } catch (e) {}
    }
    return String(done);
}

// Ops whose every request gets exactly one push, by the keys of that push; drained() tells when
// all requests sent so far have had theirs. The mail queue and the calendar and contacts workers
// answer in order, so the markers that drain() sends stand for the ops of theirs that answer less
// regularly. Place searches go out one a second: they are waited for only when `all` is asked.
var answers = [
    { ops: ['fetchText'], keys: ['text'] },
    { ops: ['imgFetch', 'imgSave', 'imgPaste'], keys: ['imgSaved'] },
    { ops: ['aiStatus'], keys: ['ai'] },
    { ops: ['ai'], keys: ['answer', 'aiError'] },
    { ops: ['mailList'], keys: ['mail'] },
    { ops: ['mailAccounts', 'mailAccountSave', 'mailAccountRemove'], keys: ['mailAccounts'] },
    { ops: ['contacts'], keys: ['contacts', 'contactsError'] },
    { ops: ['noteFolders', 'notes'], keys: ['folders', 'notes', 'notesError'] },
    { ops: ['obsRead', 'obsOff'], keys: ['obs'] },
    { ops: ['place'], keys: ['place'], slow: true }
];
var sent = {};
function count(name) { sent[name] = (sent[name] || 0) + 1; }
function drain() {
    ['mailAccounts', 'sync', 'contacts', 'noteFolders', 'aiStatus'].forEach(function (op) {
        count(op);
        post({ op: op });
    });
    syncsBefore = pushes.events || 0;
    return 'ok';
}
var syncsBefore = 0;
function drained(all) {
    if (!window.fuzzing) return 'reloaded';
    for (var i = 0; i < answers.length; i++) {
        var a = answers[i];
        if (a.slow && !all) continue;
        var asked = a.ops.reduce(function (n, op) { return n + (sent[op] || 0); }, 0);
        var got = a.keys.reduce(function (n, k) { return n + (pushes[k] || 0); }, 0);
        if (got < asked) return false;
    }
    return (pushes.events || 0) > syncsBefore;
}

post({ op: 'ready' });

