// The places in a page where escaped text goes, each with the escaper made for it, how the
// payload is embedded, how the browser's view of it is read back, and what the read-back
// value must be.
//
// Every HTML context embeds payload N as one probe element carrying data-n="N", followed at
// once by a marker <b data-e="N"></b>. The structure check wants every probe and every marker
// in place, each probe with exactly its own attributes and no element inside it, and each
// marker right after its probe.
//
// The read-back value equals the input after named normalisations only: those the browser
// makes by design, and those the escaper makes by design. Each is listed with its context.
'use strict';

const NORMALISATIONS = {
    utf8: 'the UTF-8 decoder of the page turns each ill-formed byte sequence into U+FFFD',
    newlines: 'HTML input preprocessing turns CR LF and a lone CR into LF',
    nulText: 'the HTML tree builder drops NUL from text',
    nulAttr: 'the HTML tokenizer turns NUL in an attribute value into U+FFFD',
    nulScript: 'the HTML tokenizer turns NUL in script data into U+FFFD',
    jsNewlines: 'the JS escape writes CR, CR LF and LF each as backslash-n, read back as LF',
    urlUtf8: 'URLSearchParams decodes the bytes as UTF-8, ill-formed sequences as U+FFFD',
    hrefPercent: 'the href is read as bytes and percent-decoded, and so is the input, so the ' +
        'escapes the input held already compare decoded on both sides',
    xmlReplace: 'the XML escape writes "?" for bytes that are not well-formed UTF-8 and for ' +
        'characters outside XML Char (C0 controls but tab, LF, CR; U+FFFE, U+FFFF)',
    xmlNewlines: 'XML end-of-line handling turns CR LF and a lone CR into LF',
    xmlAttr: 'XML attribute-value normalisation turns tab, LF and CR into a space',
};

const utf8 = new TextDecoder('utf-8', { ignoreBOM: true });
const decode = (bytes) => utf8.decode(bytes);
const lf = (s) => s.replace(/\r\n?/g, '\n');

// What the XML escape leaves of the input, before the XML parser's own normalisations.
function xmlEscaped(p) {
    if (!p.wellFormed) return p.xml;
    return decode(p.bytes).replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, '?');
}

// Percent-decoding as the URL standard does it: "%" and two hex digits give a byte, any
// other "%" stays.
function percentDecode(bytes) {
    const out = [];
    const hex = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) ||
        (b >= 0x61 && b <= 0x66);
    for (let i = 0; i < bytes.length; ++i) {
        if (bytes[i] === 0x25 && i + 2 < bytes.length && hex(bytes[i + 1]) && hex(bytes[i + 2])) {
            out.push(parseInt(String.fromCharCode(bytes[i + 1], bytes[i + 2]), 16));
            i += 2;
        } else {
            out.push(bytes[i]);
        }
    }
    return Buffer.from(out);
}

const html = (s) => Buffer.from(s, 'utf8');
const wrap = (before, embed, after) => Buffer.concat([html(before), embed, html(after)]);
const marker = (n) => `<b data-e="${n}"></b>\n`;

function equal(expected) {
    return (p, got) => (got === expected(p) ? null : { expected: expected(p), got });
}

const CONTEXTS = [
    {
        id: 'html-text',
        what: 'HTML text, secure flag 1',
        escaper: 'html_secure',
        live: 'html-text',
        probe: 'text',
        attributes: ['data-n'],
        fragment: (n, e) => wrap(`<div data-n="${n}">`, e, `</div>${marker(n)}`),
        normalisations: ['utf8', 'newlines', 'nulText'],
        check: equal((p) => lf(decode(p.bytes)).replace(/\0/g, '')),
    },
    {
        id: 'html-text-s0',
        what: 'HTML text, secure flag 0',
        escaper: 'html_plain',
        live: 'html-text',
        probe: 'text',
        attributes: ['data-n'],
        fragment: (n, e) => wrap(`<div data-n="${n}">`, e, `</div>${marker(n)}`),
        normalisations: ['utf8', 'newlines', 'nulText'],
        check: equal((p) => lf(decode(p.bytes)).replace(/\0/g, '')),
    },
    ...[
        ['attr-dq', '"', 'html_secure', 'secure flag 1'],
        ['attr-dq-s0', '"', 'html_plain', 'secure flag 0'],
        ['attr-sq', "'", 'html_secure', 'secure flag 1'],
        ['attr-sq-s0', "'", 'html_plain', 'secure flag 0'],
    ].map(([id, q, escaper, flag]) => ({
        id,
        what: `${q === '"' ? 'double' : 'single'}-quoted attribute value, ${flag}`,
        escaper,
        live: q === '"' ? 'attr-dq' : 'attr-sq',
        probe: 'attr',
        attributes: ['data-n', 'title'],
        fragment: (n, e) => wrap(`<span data-n="${n}" title=${q}`, e, `${q}></span>${marker(n)}`),
        normalisations: ['utf8', 'newlines', 'nulAttr'],
        check: equal((p) => lf(decode(p.bytes)).replace(/\0/g, '\ufffd')),
    })),
    {
        id: 'href',
        what: 'href attribute value (HREF escape)',
        escaper: 'href',
        probe: 'href',
        attributes: ['data-n', 'href'],
        fragment: (n, e) => wrap(`<a data-n="${n}" href="`, e, `">h</a>${marker(n)}`),
        normalisations: ['hrefPercent'],
        check: (p, got) => {
            const { href, protocol } = got;
            if (p.url && href !== decode(p.bytes)) {
                return { expected: decode(p.bytes), got: href, why: 'a safe URL reads back as is' };
            }
            if (p.hrefProtocol && protocol !== p.hrefProtocol) {
                return { expected: p.hrefProtocol, got: protocol, why: 'URL scheme' };
            }
            if (!/^[\x21-\x7e]*$/.test(href)) {
                return { expected: 'printable ASCII', got: href };
            }
            const back = percentDecode(Buffer.from(href, 'latin1'));
            const want = percentDecode(p.bytes);
            return back.equals(want) ? null : { expected: want.toString('hex'),
                got: back.toString('hex'), why: 'percent-decoded bytes' };
        },
    },
    ...[
        ['js-dq', '"'],
        ['js-sq', "'"],
    ].map(([id, q]) => ({
        id,
        what: `JavaScript string in ${q === '"' ? 'double' : 'single'} quotes in a <script> block`,
        escaper: 'js',
        live: id,
        probe: 'script',
        quote: q,
        attributes: ['data-n'],
        fragment: (n, e) => wrap(`<script data-n="${n}">take(${n},${q}`, e,
            `${q})</script>${marker(n)}`),
        normalisations: ['utf8', 'jsNewlines', 'nulScript'],
        check: equal((p) => lf(decode(p.bytes)).replace(/\0/g, '\ufffd')),
    })),
    ...[
        ['onclick-sq', '"', "'"],
        ['onclick-dq', "'", '"'],
    ].map(([id, aq, q]) => ({
        id,
        what: `JavaScript string in ${q === '"' ? 'double' : 'single'} quotes in an onclick ` +
            `attribute (JS escape, then HTML escape)`,
        escaper: 'js_html',
        live: id,
        probe: 'click',
        attributes: ['data-n', 'onclick'],
        fragment: (n, e) => wrap(`<button data-n="${n}" onclick=${aq}take(${n},${q}`, e,
            `${q})${aq}>b</button>${marker(n)}`),
        normalisations: ['utf8', 'jsNewlines', 'nulAttr'],
        check: equal((p) => lf(decode(p.bytes)).replace(/\0/g, '\ufffd')),
    })),
    {
        id: 'url-query',
        what: 'URL query component (URL escape), read through URLSearchParams',
        escaper: 'url',
        probe: 'query',
        attributes: ['data-n', 'href'],
        fragment: (n, e) => wrap(`<a data-n="${n}" href="/q?v=`, e,
            `&amp;end=${n}">q</a>${marker(n)}`),
        normalisations: ['urlUtf8'],
        check: equal((p) => decode(p.bytes)),
    },
    {
        id: 'xml',
        what: 'XML element text and attribute (XML escape), parsed by DOMParser',
        escaper: 'xml',
        probe: 'xml',
        normalisations: ['xmlReplace', 'xmlNewlines', 'xmlAttr'],
        document: (e) => Buffer.concat([
            html('<?xml version="1.0" encoding="UTF-8"?>\n<r><p v="'), e, html('">'), e,
            html('</p><e/></r>\n'),
        ]),
        check: (p, got) => {
            const text = lf(xmlEscaped(p));
            const want = { text, attr: text.replace(/[\t\n]/g, ' ') };
            return got.text === want.text && got.attr === want.attr ? null : { expected: want, got };
        },
    },
];

// Escapers used where they are not made for, which the README names as what an escaper does
// not guarantee. Each must go wrong in the browser, or the README would claim too little.
const onclick = CONTEXTS.find((c) => c.id === 'onclick-sq');
const script = CONTEXTS.find((c) => c.id === 'js-dq');
const MISUSES = [
    {
        id: 'unquoted-attr',
        what: 'HTML escape in an unquoted attribute value: attributes get injected',
        escaper: 'html_secure',
        probe: 'attr',
        attributes: ['data-n', 'title'],
        fragment: (n, e) => wrap(`<span data-n="${n}" title=`, e, `></span>${marker(n)}`),
    },
    {
        ...script,
        id: 'js-template',
        what: 'JS escape in a template literal: grave accents and ${ are left as they are',
        quote: '`',
        fragment: (n, e) => wrap(`<script data-n="${n}">take(${n},\``, e,
            `\`)</script>${marker(n)}`),
    },
    {
        ...onclick,
        id: 'onclick-js-only',
        what: 'JS escape alone in an onclick attribute: a double quote ends the attribute, ' +
            'a reference of an apostrophe ends the string',
        escaper: 'js',
    },
    {
        ...onclick,
        id: 'onclick-html-only',
        what: 'HTML escape alone in an onclick attribute: the apostrophe it writes as a ' +
            'reference is an apostrophe again to JavaScript',
        escaper: 'html_secure',
    },
];

module.exports = { CONTEXTS, MISUSES, NORMALISATIONS };
