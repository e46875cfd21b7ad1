// Reads "hex-pattern flags" lines from standard input and prints for each
// the message node's RegExp gives (after the pattern), or "OK".
'use strict';
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.length);
const out = [];
for (const line of lines) {
    const [hex, flags = ''] = line.split(' ');
    const pattern = Buffer.from(hex, 'hex').toString('utf8');
    try {
        new RegExp(pattern, flags);
        out.push('OK');
    } catch (e) {
        out.push(e.message.startsWith('Invalid flags') ? 'Invalid flags' : e.message.replace(/^Invalid regular expression: \/[\s\S]*\/[a-z]*: /, ''));
    }
}
process.stdout.write(out.join('\n') + '\n');
