// Reads "hex-pattern flags" lines and gives for each the message RegExp
// gives (after the pattern), or "OK". Run by node (standard input to
// output), or in a browser page that calls answer() itself.
'use strict';
function fromHex(hex) {
    return new TextDecoder().decode(Uint8Array.from(hex.match(/../g) || [], (b) => parseInt(b, 16)));
}

function answer(input) {
    const out = [];
    for (const line of input.split('\n').filter((l) => l.length)) {
        const [hex, flags = ''] = line.split(' ');
        try {
            new RegExp(fromHex(hex), flags);
            out.push('OK');
        } catch (e) {
            out.push(e.message.startsWith('Invalid flags') ? 'Invalid flags' : e.message.replace(/^Invalid regular expression: \/[\s\S]*\/[a-z]*: /, ''));
        }
    }
    return out.join('\n') + '\n';
}

if (typeof require !== 'undefined' && require.main === module) process.stdout.write(answer(require('fs').readFileSync(0, 'utf8')));
