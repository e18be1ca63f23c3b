// Loads the payload corpus: every tests/browser/corpus/*.json, in file-name order.
//
// A corpus file is {"category": NAME, "about": TEXT, "payloads": [ENTRY, ...]}. An entry gives
// its bytes as "text" (a JSON string, written out as UTF-8), as "hex" (any byte string,
// ill-formed UTF-8 included), as "bytes": [LO, HI] (one payload per byte from LO to HI), or as
// "random": {"seed", "count", "pieces": [LO, HI], "alphabet": [TEXT, ...]} (COUNT payloads, each
// LO to HI texts of the alphabet drawn by a fixed-seed generator); "text" and "hex" may add
// "repeat": N times over. Further fields:
//   "why"   the reason the payload is there;
//   "live"  the contexts in which the payload, pasted raw, runs code: it calls sentinel(), and
//           the test checks that it really does so raw, and never once escaped;
//   "url"   an already safe URL, which an href attribute must read back unchanged;
//   "href_protocol"  the scheme the escaped href has, read as a.protocol;
//   "xml"   for bytes that are not well-formed UTF-8: the text the XML escape makes of one
//           repetition of them, "?" for each rejected byte or sequence (well-formed input
//           needs no such field).
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const LIVE_KINDS = new Set([
    'html-text', 'attr-dq', 'attr-sq', 'js-dq', 'js-sq', 'onclick-sq', 'onclick-dq',
]);

const utf8Fatal = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

function isWellFormedUtf8(bytes) {
    try {
        utf8Fatal.decode(bytes);
        return true;
    } catch {
        return false;
    }
}

// A small fixed-seed generator, so that the random payloads are the same on every run.
function mulberry32(seed) {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

function entryBytes(entry, where) {
    const forms = ['text', 'hex', 'bytes', 'random'].filter((k) => k in entry);
    if (forms.length !== 1) throw new Error(`${where}: give one of text, hex, bytes, random`);
    if ('random' in entry) {
        const { seed, count, pieces: [lo, hi], alphabet } = entry.random;
        const next = mulberry32(seed);
        const pick = (n) => Math.floor(next() * n);
        return Array.from({ length: count }, () => {
            const length = lo + pick(hi - lo + 1);
            return Buffer.from(Array.from({ length }, () => alphabet[pick(alphabet.length)]).join(''));
        });
    }
    if ('bytes' in entry) {
        const [lo, hi] = entry.bytes;
        const out = [];
        for (let b = lo; b <= hi; ++b) out.push(Buffer.from([b]));
        return out;
    }
    let bytes;
    if ('text' in entry) {
        bytes = Buffer.from(entry.text, 'utf8');
    } else {
        if (!/^([0-9a-fA-F]{2})*$/.test(entry.hex)) throw new Error(`${where}: bad hex`);
        bytes = Buffer.from(entry.hex, 'hex');
    }
    if (entry.repeat) bytes = Buffer.concat(Array(entry.repeat).fill(bytes));
    return [bytes];
}

function loadCorpus(dir) {
    const files = fs.readdirSync(dir).filter((f) => f.endsWith('.json')).sort();
    const payloads = [];
    for (const file of files) {
        const doc = JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8'));
        doc.payloads.forEach((entry, k) => {
            const where = `${file} #${k}`;
            for (const kind of entry.live || []) {
                if (!LIVE_KINDS.has(kind)) throw new Error(`${where}: unknown live context ${kind}`);
            }
            const all = entryBytes(entry, where);
            for (const bytes of all) {
                const wellFormed = isWellFormedUtf8(bytes);
                let xml = null;
                if (wellFormed && 'xml' in entry) throw new Error(`${where}: "xml" is for ill-formed bytes`);
                if (!wellFormed) {
                    // A single byte that is not UTF-8 on its own is one rejected byte.
                    if ('xml' in entry) xml = entry.xml.repeat(entry.repeat || 1);
                    else if (bytes.length === 1) xml = '?';
                    else throw new Error(`${where}: ill-formed UTF-8 needs its "xml" text`);
                }
                payloads.push({
                    n: payloads.length,
                    category: doc.category,
                    where: 'bytes' in entry ? `${where} byte 0x${bytes.toString('hex')}`
                        : all.length > 1 ? `${where} no. ${all.indexOf(bytes)}` : where,
                    why: entry.why || '',
                    bytes,
                    wellFormed,
                    live: new Set(entry.live || []),
                    url: !!entry.url,
                    hrefProtocol: entry.href_protocol || null,
                    xml,
                });
            }
        });
    }
    return payloads;
}

module.exports = { loadCorpus, isWellFormedUtf8, LIVE_KINDS };
