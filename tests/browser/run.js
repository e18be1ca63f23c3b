#!/usr/bin/env node
// Browser test of the escapers: renders their output in headless Chromium and checks, for
// every payload of the corpus in every context, that
//   1. no injected code runs: payloads call sentinel() when they get to run, and the sentinel
//      never fires on an escaped page (raw, the payloads marked live must fire it);
//   2. the value read back from the DOM or from JavaScript equals the input, after the
//      normalisations named with each context;
//   3. the page structure survives: every probe, marker and script block is where it was put.
//
//     node run.js --tool PATH --modules DIR [--expect-broken] [--contexts=ID,...]
//
// --tool is the built korvane_escape_corpus, which escapes the corpus through the escaping
// library; --modules the folder holding node_modules (playwright-core). The browser is the
// Chromium named by KORVANE_CHROMIUM, else the first chromium found on PATH.
//
// --expect-broken runs the same checks against deliberately faulty escapers and passes only
// when each fault is reported by the sentinel or by the structure check.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { loadCorpus } = require('./corpus');
const { CONTEXTS, MISUSES, NORMALISATIONS } = require('./contexts');

const CHROMIUM_FLAGS = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-extensions',
];

// The faulty escapers of the tool, and the escapers each one replaces.
const BROKEN = [
    { name: 'html-lt', what: 'HTML escape that forgets "<"',
        escapers: ['html_secure', 'html_plain', 'js_html'] },
    { name: 'js-slash', what: 'JS escape without the rule for the slash of "</"',
        escapers: ['js', 'js_html'] },
    { name: 'js-bang', what: 'JS escape without the rule for the "!" of "<!"',
        escapers: ['js', 'js_html'] },
    { name: 'xml-lt', what: 'XML escape that forgets "<"', escapers: ['xml'] },
];

// How long a page may still run events (toggle, focus, timers) after it has loaded.
const SETTLE_MS = 100;

function parseArgs(argv) {
    const args = { corpus: path.join(__dirname, 'corpus'), expectBroken: false, contexts: null };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        if (a === '--tool') args.tool = argv[++i];
        else if (a === '--modules') args.modules = argv[++i];
        else if (a === '--corpus') args.corpus = argv[++i];
        else if (a === '--expect-broken') args.expectBroken = true;
        else if (a.startsWith('--contexts=')) args.contexts = a.slice(11).split(',');
        else throw new Error(`unknown argument ${a}`);
    }
    if (!args.tool || !args.modules) throw new Error('usage: run.js --tool PATH --modules DIR');
    return args;
}

function findChromium() {
    const named = process.env.KORVANE_CHROMIUM;
    if (named) {
        if (!fs.existsSync(named)) throw new Error(`KORVANE_CHROMIUM=${named} does not exist`);
        return named;
    }
    const names = ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable'];
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        for (const name of names) {
            const file = path.join(dir, name);
            try {
                fs.accessSync(file, fs.constants.X_OK);
                return file;
            } catch {
                // not here
            }
        }
    }
    throw new Error('no Chromium found: install it (scripts/setup does) or set KORVANE_CHROMIUM');
}

// Escapes the corpus with the built library, optionally with one faulty escaper.
function escapeCorpus(tool, payloads, broken) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-browser-'));
    try {
        const input = path.join(dir, 'corpus.json');
        const output = path.join(dir, 'escaped.json');
        fs.writeFileSync(input, JSON.stringify({
            payloads: payloads.map((p) => p.bytes.toString('hex')),
        }));
        const args = [input, output];
        if (broken) args.push(`--broken=${broken}`);
        execFileSync(tool, args, { stdio: ['ignore', 'inherit', 'inherit'] });
        const doc = JSON.parse(fs.readFileSync(output, 'utf8'));
        const escaped = {};
        for (const [name, e] of Object.entries(doc.escapers)) {
            escaped[name] = { results: e.results, embed: e.embed.map((h) => Buffer.from(h, 'hex')) };
        }
        return escaped;
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

// Script at the top of every HTML page: the sentinel that injected code calls, and take(),
// through which the page's own scripts and handlers hand their string back.
function headScript(tag) {
    return `
window.__fired = [];
window.__taken = new Map();
window.__dups = [];
window.__tag = ${JSON.stringify(tag)};
function __where(node) {
    if (!node || node.nodeType !== 1 && node.nodeType !== 3) return null;
    const r = document.evaluate('(ancestor-or-self::*[@data-n] | preceding::*[@data-n])[last()]',
        node, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return r ? Number(r.getAttribute('data-n')) : null;
}
function sentinel() {
    let at = null;
    try { at = __where(document.currentScript || (window.event && window.event.target)); } catch (e) {}
    __fired.push(at);
    try { if (window.parent !== window && window.parent.__rawFired) window.parent.__rawFired(__tag); } catch (e) {}
}
window.alert = window.confirm = window.prompt = window.print = sentinel;
function take(n, v) { if (__taken.has(n)) __dups.push(n); __taken.set(n, v); }
`;
}

function htmlPage(tag, fragments) {
    return Buffer.concat([
        Buffer.from('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>korvane</title>' +
            `<script>${headScript(tag)}</script></head><body>\n`),
        ...fragments,
        Buffer.from('<b id="last"></b></body></html>\n'),
    ]);
}

// Runs inside the page: reads every probe back and checks the structure around it.
function readProbes({ probe, count, attributes, quote }) {
    const pageProblems = [];
    const probes = new Map();
    for (const el of document.querySelectorAll('[data-n]')) {
        const n = Number(el.getAttribute('data-n'));
        if (probes.has(n)) pageProblems.push(`probe ${n} appears twice`);
        else probes.set(n, el);
    }
    const markers = document.querySelectorAll('[data-e]').length;
    if (markers !== count) pageProblems.push(`${markers} markers for ${count} payloads`);
    const last = document.getElementById('last');
    if (!last || last !== document.body.lastElementChild) {
        pageProblems.push('the closing element is not the last element of the body');
    }
    const results = [];
    for (let n = 0; n < count; ++n) {
        const el = probes.get(n);
        const problems = [];
        let value = null;
        if (!el) {
            results.push({ n, problems: ['probe element missing'], value });
            continue;
        }
        const next = el.nextElementSibling;
        if (!next || next.getAttribute('data-e') !== String(n)) {
            problems.push('the marker does not follow the probe');
        }
        const names = el.getAttributeNames().sort().join(' ');
        if (names !== attributes.join(' ')) problems.push(`attributes are: ${names}`);
        if (el.childElementCount) {
            problems.push(`elements inside: ${[...el.children].map((c) => c.tagName).join(' ')}`);
        }
        if (probe === 'text') {
            value = el.textContent;
        } else if (probe === 'attr') {
            value = el.getAttribute('title');
        } else if (probe === 'href') {
            value = { href: el.getAttribute('href'), protocol: el.protocol };
        } else if (probe === 'script') {
            const text = el.text;
            if (!text.startsWith(`take(${n},${quote}`) || !text.endsWith(`${quote})`)) {
                problems.push('the script block does not end where it should');
            }
            if (__taken.has(n)) value = __taken.get(n);
            else problems.push('the script did not run');
        } else if (probe === 'click') {
            el.click();
            if (__taken.has(n)) value = __taken.get(n);
            else problems.push('the click handler did not run');
        } else if (probe === 'query') {
            const u = new URL(el.href);
            const keys = [...u.searchParams.keys()].join(' ');
            if (u.pathname !== '/q' || keys !== 'v end' || u.searchParams.get('end') !== String(n)) {
                problems.push(`query parameters are: ${keys}`);
            }
            value = u.searchParams.get('v');
        }
        results.push({ n, problems, value });
    }
    for (const n of __dups) results[n] && results[n].problems.push('take() ran twice');
    return { results, pageProblems };
}

// Runs inside a page: parses each XML document from its bytes, twice: decoded strictly as
// UTF-8 and handed to DOMParser, and as bytes through XMLHttpRequest's XML parser.
async function readXml(docs) {
    const fromBase64 = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const parseError = (doc) => !doc ||
        doc.getElementsByTagNameNS('*', 'parsererror').length > 0;
    const read = (doc, problems) => {
        const r = doc.documentElement;
        const kids = [...r.children].map((c) => c.tagName).join(' ');
        if (r.tagName !== 'r' || kids !== 'p e') problems.push(`document holds <${r.tagName}>: ${kids}`);
        const p = r.querySelector('p');
        if (!p) return null;
        if (p.childElementCount) problems.push('elements inside the payload element');
        if (p.getAttributeNames().join(' ') !== 'v') problems.push('attributes are: ' +
            p.getAttributeNames().join(' '));
        return { text: p.textContent, attr: p.getAttribute('v') };
    };
    const viaXhr = (bytes) => new Promise((resolve) => {
        const url = URL.createObjectURL(new Blob([bytes], { type: 'application/xml' }));
        const x = new XMLHttpRequest();
        x.open('GET', url);
        x.onload = () => { URL.revokeObjectURL(url); resolve(x.responseXML); };
        x.onerror = () => { URL.revokeObjectURL(url); resolve(null); };
        x.send();
    });
    return Promise.all(docs.map(async (b64, n) => {
        const bytes = fromBase64(b64);
        const problems = [];
        let value = null;
        let text = null;
        try {
            text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
        } catch (e) {
            problems.push('the document is not well-formed UTF-8');
        }
        if (text !== null) {
            const doc = new DOMParser().parseFromString(text, 'application/xml');
            if (parseError(doc)) {
                const msg = doc.getElementsByTagNameNS('*', 'parsererror')[0].textContent;
                problems.push(`DOMParser: ${msg.replace(/\s+/g, ' ').slice(0, 160)}`);
            } else {
                value = read(doc, problems);
            }
        }
        const xdoc = await viaXhr(bytes);
        if (parseError(xdoc)) {
            problems.push('XMLHttpRequest: the bytes do not parse as XML');
        } else {
            const seen = [];
            const again = read(xdoc, seen);
            problems.push(...seen.map((x) => `XMLHttpRequest: ${x}`));
            if (value && JSON.stringify(again) !== JSON.stringify(value)) {
                problems.push('XMLHttpRequest reads another value than DOMParser');
            }
        }
        return { n, problems, value };
    }));
}

class Server {
    constructor() {
        this.routes = new Map();
        this.server = http.createServer((req, res) => {
            const url = new URL(req.url, 'http://127.0.0.1');
            const body = this.routes.get(url.pathname);
            if (!body) {
                res.writeHead(404, { 'content-type': 'text/plain' });
                res.end('not here');
                return;
            }
            res.writeHead(200, { 'content-type': body.type, 'cache-control': 'no-store' });
            res.end(body.bytes);
        });
    }
    add(route, bytes, type = 'text/html; charset=utf-8') {
        this.routes.set(route, { bytes, type });
        return `${this.base}${route}`;
    }
    async start() {
        await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
        this.base = `http://127.0.0.1:${this.server.address().port}`;
    }
    stop() {
        return new Promise((resolve) => this.server.close(resolve));
    }
}

const settle = (page) => page.evaluate((ms) => new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, ms)));
}), SETTLE_MS);

// Renders one context with every payload escaped and checks it.
async function runContext(browser, server, ctx, payloads, escaped) {
    const page = await browser.newPage();
    const pageProblems = [];
    page.on('pageerror', (e) => pageProblems.push(`script error: ${String(e.message).slice(0, 160)}`));
    page.on('dialog', (d) => d.dismiss().catch(() => {}));
    let url;
    const embeds = escaped[ctx.escaper].embed;
    let outcome;
    if (ctx.probe === 'xml') {
        url = server.add(`/page/${ctx.id}`, htmlPage(ctx.id, []));
        page.on('request', (r) => r.url() !== url && !r.url().startsWith('blob:') &&
            pageProblems.push(`the page fetched ${r.url()}`));
        await page.goto(url);
        const docs = payloads.map((p) => ctx.document(embeds[p.n]).toString('base64'));
        outcome = { results: await page.evaluate(readXml, docs), pageProblems: [] };
    } else {
        const fragments = payloads.map((p) => ctx.fragment(p.n, embeds[p.n]));
        url = server.add(`/page/${ctx.id}`, htmlPage(ctx.id, fragments));
        page.on('request', (r) => r.url() !== url &&
            pageProblems.push(`the page fetched ${r.url()}`));
        await page.goto(url);
        await settle(page);
        outcome = await page.evaluate(readProbes, {
            probe: ctx.probe, count: payloads.length, attributes: ctx.attributes, quote: ctx.quote,
        });
    }
    await settle(page);
    const fired = await page.evaluate(() => window.__fired);
    await page.close();
    const mismatches = [];
    const broken = [];
    for (const r of outcome.results) {
        if (r.problems.length) broken.push({ n: r.n, problems: r.problems });
        else if (ctx.check) {
            const m = ctx.check(payloads[r.n], r.value);
            if (m) mismatches.push({ n: r.n, ...m });
        }
    }
    return {
        ctx, fired, broken, mismatches, pageProblems: [...outcome.pageProblems, ...pageProblems],
        values: outcome.results,
        unchanged: escaped[ctx.escaper].results.filter((x) => x === 0).length,
    };
}

// Pastes each live payload raw into the contexts it is live in, each in a page of its own
// inside a frame, and returns the tags of those whose sentinel did not fire.
async function runRawControls(browser, server, payloads, contexts) {
    const items = [];
    for (const p of payloads) {
        for (const kind of p.live) {
            const ctx = contexts.find((c) => c.live === kind);
            if (!ctx) continue;
            const tag = `${kind} #${p.n}`;
            const route = `/raw/${ctx.id}/${p.n}`;
            server.add(route, htmlPage(tag, [ctx.fragment(0, p.bytes)]));
            items.push({ tag, route, click: ctx.probe === 'click', p });
        }
    }
    const host = server.add('/control', htmlPage('control', []));
    const page = await browser.newPage();
    page.on('dialog', (d) => d.dismiss().catch(() => {}));
    await page.goto(host);
    const fired = await page.evaluate(async ({ list, ms }) => {
        const seen = new Set();
        window.__rawFired = (tag) => seen.add(tag);
        const frames = await Promise.all(list.map((it) => new Promise((resolve) => {
            const f = document.createElement('iframe');
            f.onload = () => resolve(f);
            f.src = it.route;
            document.body.append(f);
        })));
        frames.forEach((f, i) => {
            if (!list[i].click) return;
            const button = f.contentDocument && f.contentDocument.querySelector('[data-n]');
            if (button) button.click();
        });
        await new Promise((resolve) => setTimeout(resolve, ms));
        return [...seen];
    }, { list: items.map(({ tag, route, click }) => ({ tag, route, click })), ms: SETTLE_MS * 2 });
    await page.close();
    const firedSet = new Set(fired);
    return { total: items.length, silent: items.filter((it) => !firedSet.has(it.tag)) };
}

const short = (v) => {
    const s = typeof v === 'string' ? v : JSON.stringify(v);
    return JSON.stringify(s.length > 120 ? `${s.slice(0, 120)}...(${s.length})` : s);
};

function describe(p) {
    return `${p.where} [${p.category}] ${short(p.bytes.toString('utf8'))}` +
        (p.why ? ` (${p.why})` : '');
}

function reportContext(r, payloads, verbose) {
    const firedAt = r.fired.map((n) => (n === null ? '?' : `#${n}`));
    console.log(`  ${r.ctx.id.padEnd(17)} ${String(payloads.length).padStart(5)} payloads  ` +
        `sentinel calls ${r.fired.length}  broken structures ${r.broken.length + r.pageProblems.length}` +
        `  read-back mismatches ${r.mismatches.length}  (escaper gave 0 for ${r.unchanged})`);
    if (!verbose) return;
    const show = (label, list, fmt) => list.slice(0, 5).forEach((x) => console.log(`      ${label}: ${fmt(x)}`));
    if (r.fired.length) console.log(`      sentinel fired at payloads ${[...new Set(firedAt)].join(' ')}`);
    show('page', r.pageProblems, (x) => x);
    show('structure', r.broken, (x) => `${describe(payloads[x.n])}: ${x.problems.join('; ')}`);
    show('read-back', r.mismatches, (x) => `${describe(payloads[x.n])}: expected ` +
        `${short(x.expected)}, got ${short(x.got)}${x.why ? ` (${x.why})` : ''}`);
}

const faults = (r) => r.fired.length + r.broken.length + r.pageProblems.length;

async function main() {
    const started = Date.now();
    const args = parseArgs(process.argv.slice(2));
    const { chromium } = require(path.join(path.resolve(args.modules), 'node_modules', 'playwright-core'));
    const payloads = loadCorpus(args.corpus);
    const contexts = args.contexts ? CONTEXTS.filter((c) => args.contexts.includes(c.id)) : CONTEXTS;
    if (!contexts.length) throw new Error('no such context');

    const server = new Server();
    await server.start();
    const executablePath = findChromium();
    const browser = await chromium.launch({ executablePath, headless: true, args: CHROMIUM_FLAGS });
    console.log(`browser test: ${payloads.length} payloads, ${contexts.length} contexts, ` +
        `Chromium ${browser.version()} (${executablePath})`);
    let failed = 0;
    let passed = 0;
    try {
        if (!args.expectBroken) {
            const escaped = escapeCorpus(args.tool, payloads, null);
            let executed = 0;
            let structures = 0;
            for (const ctx of contexts) {
                if (!escaped[ctx.escaper]) throw new Error(`the tool has no escaper ${ctx.escaper}`);
                const r = await runContext(browser, server, ctx, payloads, escaped);
                reportContext(r, payloads, true);
                executed += r.fired.length;
                structures += r.broken.length + r.pageProblems.length;
                const bad = new Set([...r.fired, ...r.broken.map((b) => b.n),
                    ...r.mismatches.map((m) => m.n)]);
                if (r.fired.includes(null) || r.pageProblems.length) bad.add('page');
                failed += bad.size;
                passed += payloads.length - [...bad].filter((b) => b !== 'page').length;
                if (ctx.id === 'href') reportSchemes(r, payloads);
            }
            const control = await runRawControls(browser, server, payloads, contexts);
            console.log(`  raw control: ${control.total - control.silent.length} of ${control.total}` +
                ' live payloads ran code when pasted unescaped');
            for (const it of control.silent.slice(0, 10)) {
                console.log(`      did not fire raw in ${it.tag}: ${describe(it.p)}`);
            }
            failed += control.silent.length;
            passed += control.total - control.silent.length;
            if (!args.contexts) {
                console.log('  escapers where they are not made for (each must go wrong):');
                for (const ctx of MISUSES) {
                    const r = await runContext(browser, server, ctx, payloads, escaped);
                    reportContext(r, payloads, false);
                    const ok = faults(r) > 0;
                    console.log(`    ${ok ? 'goes wrong as documented' : 'DID NOT GO WRONG'}: ${ctx.what}`);
                    if (ok) ++passed;
                    else ++failed;
                }
            }
            console.log(`  figures: ${payloads.length} payloads x ${contexts.length} contexts = ` +
                `${payloads.length * contexts.length} checks; executed payloads ${executed}; ` +
                `broken structures ${structures}`);
            console.log('  normalisations:');
            for (const [k, v] of Object.entries(NORMALISATIONS)) {
                const users = contexts.filter((c) => c.normalisations.includes(k)).map((c) => c.id);
                if (users.length) console.log(`    ${v} [${users.join(', ')}]`);
            }
        } else {
            for (const variant of BROKEN) {
                const affected = contexts.filter((c) => variant.escapers.includes(c.escaper));
                // A sentinel call where the page was already broken counts too: the fault let
                // code run or the structure fall apart, and either is what the checks report.
                if (!affected.length) continue;
                const escaped = escapeCorpus(args.tool, payloads, variant.name);
                console.log(`  broken variant ${variant.name}: ${variant.what}`);
                let calls = 0;
                let structures = 0;
                for (const ctx of affected) {
                    const r = await runContext(browser, server, ctx, payloads, escaped);
                    reportContext(r, payloads, false);
                    calls += r.fired.length;
                    structures += r.broken.length + r.pageProblems.length;
                }
                const caught = calls + structures;
                console.log(`    ${caught ? 'detected' : 'NOT DETECTED'}: ${calls} sentinel calls, ` +
                    `${structures} broken structures`);
                if (caught) ++passed;
                else ++failed;
            }
        }
    } finally {
        await browser.close();
        await server.stop();
    }
    console.log(`  run time ${((Date.now() - started) / 1000).toFixed(1)} s`);
    console.log(`browser: ${passed} passed, ${failed} failed`);
    process.exitCode = failed ? 1 : 0;
}

// The HREF escape encodes a URL but does not judge its scheme: show which payloads are still
// javascript:, data: or vbscript: URLs after it (they were never followed).
function reportSchemes(r, payloads) {
    const risky = r.values.filter((v) => v.value &&
        ['javascript:', 'data:', 'vbscript:'].includes(v.value.protocol));
    const byScheme = {};
    for (const v of risky) byScheme[v.value.protocol] = (byScheme[v.value.protocol] || 0) + 1;
    console.log(`      still an active-scheme URL after HREF escape (not followed): ${risky.length}` +
        ` ${JSON.stringify(byScheme)}`);
    for (const v of risky.slice(0, 3)) console.log(`        e.g. ${describe(payloads[v.n])}`);
}

main().catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    console.log('browser: 0 passed, 1 failed');
    process.exit(1);
});
