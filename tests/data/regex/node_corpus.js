// Collects the regular-expression literals of the JavaScript files under the
// given folders, or by default of node's own library (its built-in modules'
// sources, which every node carries) and the packages that came with node
// (npm's and corepack's from some builds, Debian's under /usr/share/nodejs),
// and prints, for each with its flags cut to i, m, s and u
// (and again with u added where it is accepted), every match over the first
// 6,000 characters of its own file, as UTF-8 byte offsets.
//   node --expose-internals node_corpus.js [DIR...]
// Output lines: "T <hex text>" starts a file's text; "P <hex pattern> <flags>"
// a case, followed by "M <start> <end> <g1 start> <g1 end> ..." lines (-1 for
// a group that took no part) and "E" at its end.
'use strict';
const fs = require('fs');
const path = require('path');
const acorn = require('internal/deps/acorn/acorn/dist/acorn');

function walk(dir, out) {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) walk(p, out);
        else if (/\.(c|m)?js$/.test(e.name)) out.push(p);
    }
}

function literals(source) {
    const found = [];
    for (const sourceType of ['module', 'script']) {
        try {
            acorn.parse(source, {
                ecmaVersion: 'latest', sourceType, allowHashBang: true, allowReturnOutsideFunction: true,
                allowAwaitOutsideFunction: true,
                onToken: (t) => { if (t.type.label === 'regexp') found.push(t.value); },
            });
            return found;
        } catch (e) {
            found.length = 0;
        }
    }
    return found;
}

function byteOffsets(text) {
    const offs = new Array(text.length + 1);
    let b = 0;
    for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        offs[i] = b;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) {
            const d = text.charCodeAt(i + 1);
            if (d >= 0xDC00 && d <= 0xDFFF) { b += 4; offs[++i] = b; continue; }
        }
        b += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    offs[text.length] = b;
    return offs;
}

const kWithNode = ['/usr/lib/node_modules/npm', '/usr/lib/node_modules/corepack', '/usr/share/nodejs'];

// [name, source] of every file.
function sources() {
    const given = process.argv.slice(2);
    const dirs = given.length ? given : kWithNode.filter((d) => fs.existsSync(d));
    const files = [];
    for (const d of dirs) walk(d, files);
    const found = files.map((f) => [f, fs.readFileSync(f, 'utf8')]);
    if (given.length) return found;
    // The binding warns that it is internal; that note is not the corpus's.
    process.removeAllListeners('warning');
    const { internalBinding } = require('internal/test/binding');
    // Node 20 keeps the sources under "builtins", node 18 under "natives".
    let natives;
    try { natives = internalBinding('builtins').natives; } catch (e) { }
    if (!natives) natives = internalBinding('natives');
    return found.concat(Object.keys(natives).map((name) => ['node:' + name, String(natives[name])]));
}

const files = sources().sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
const seen = new Set();
const out = [];
for (const [, source] of files) {
    let text = source.slice(0, 6000);
    const last = text.charCodeAt(text.length - 1);
    if (last >= 0xD800 && last <= 0xDBFF) text = text.slice(0, -1);
    const cases = [];
    for (const lit of literals(source)) {
        const base = [...lit.flags].filter((f) => 'imsu'.includes(f)).join('');
        const variants = [base];
        if (!base.includes('u')) variants.push(base + 'u');
        for (const flags of variants) {
            const key = lit.pattern + '/' + flags;
            if (seen.has(key)) continue;
            let re;
            try { re = new RegExp(lit.pattern, flags + 'gd'); } catch (e) { continue; }
            seen.add(key);
            // Case-insensitive matching over non-ASCII text is a known difference.
            if (flags.includes('i') && /[^\x00-\x7f]/.test(text)) continue;
            cases.push([lit.pattern, flags, re]);
        }
    }
    if (!cases.length) continue;
    const offs = byteOffsets(text);
    out.push('T ' + Buffer.from(text, 'utf8').toString('hex'));
    for (const [pattern, flags, re] of cases) {
        out.push('P ' + Buffer.from(pattern, 'utf8').toString('hex') + ' ' + flags);
        for (const m of text.matchAll(re)) {
            const parts = [];
            for (const span of m.indices) {
                if (span === undefined) parts.push(-1, -1);
                else parts.push(offs[span[0]], offs[span[1]]);
            }
            out.push('M ' + parts.join(' '));
        }
        out.push('E');
    }
}
process.stdout.write(out.join('\n') + '\n');
