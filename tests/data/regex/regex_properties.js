// Reads property escapes ("L", "gc=Lu", "sc=Grek", ...), one a line, and
// gives for each "OK lo-hi lo-hi ..." with the code point ranges
// (hexadecimal) that \p{...} matches under "v", or "R" when RegExp refuses
// the name. A line starting with "?" asks only whether the name is accepted
// ("OK" alone). Run by node (standard input to output), or in a browser page
// that calls answer() itself.
'use strict';
function answer(input) {
    const out = [];
    const parts = [];
    for (let cp = 0; cp <= 0x10FFFF; cp++) if (cp < 0xD800 || cp > 0xDFFF) parts.push(String.fromCodePoint(cp));
    const every = parts.join('');
    for (const line of input.split('\n').filter((l) => l.length)) {
        const only_accept = line.startsWith('?');
        const name = only_accept ? line.slice(1) : line;
        let re;
        try {
            re = new RegExp('^\\p{' + name + '}$', 'v');
        } catch (e) {
            out.push('R');
            continue;
        }
        if (only_accept) {
            out.push('OK');
            continue;
        }
        // One search over a text of every code point, surrogates tested alone
        // (side by side they would pair up).
        const inside = new Uint8Array(0x110001);
        const all = new RegExp('\\p{' + name + '}', 'gv');
        for (const m of every.matchAll(all)) inside[m[0].codePointAt(0)] = 1;
        for (let cp = 0xD800; cp <= 0xDFFF; cp++) inside[cp] = re.test(String.fromCharCode(cp)) ? 1 : 0;
        const ranges = [];
        let lo = -1;
        for (let cp = 0; cp <= 0x110000; cp++) {
            if (inside[cp] && lo < 0) lo = cp;
            if (!inside[cp] && lo >= 0) {
                ranges.push(lo.toString(16) + '-' + (cp - 1).toString(16));
                lo = -1;
            }
        }
        out.push('OK ' + ranges.join(' '));
    }
    return out.join('\n') + '\n';
}

if (typeof require !== 'undefined' && require.main === module) process.stdout.write(answer(require('fs').readFileSync(0, 'utf8')));
