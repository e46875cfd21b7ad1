// Reads hex-encoded patterns, one a line, from standard input and prints for
// each, once without flags and once with "u": "R <message>" when RegExp
// refuses it, else "A" followed by one "M ..." line per match of every text
// (UTF-16 unit offsets, -1 for a group that took no part) and "E".
'use strict';
const matchLines = require('./match_lines.js');
const texts = ['\u00e9', '\u{1F600}', 'a\r\n\u2028b'];
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.length);
const out = [];
for (const line of lines) {
    const pattern = Buffer.from(line, 'hex').toString('utf8');
    for (const flags of ['', 'u']) {
        let re;
        try {
            re = new RegExp(pattern, flags + 'gd');
        } catch (e) {
            out.push('R ' + e.message.replace(/^.*: /, ''));
            continue;
        }
        out.push('A');
        texts.forEach((text, t) => matchLines(re, text, [t], out));
        out.push('E');
    }
}
process.stdout.write(out.join('\n') + '\n');
