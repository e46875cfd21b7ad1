// The same files and sizes through resvg-js in one node process: one line
// per file and size, "name size best_ms", rendering only. SIZES (commas)
// replaces the sizes 64, 256 and 1024.
const fs = require('fs');
const path = require('path');
const { Resvg } = require('@resvg/resvg-js');

const sizes = process.env.SIZES ? process.env.SIZES.split(',').map(Number) : [64, 256, 1024];
for (const file of process.argv.slice(2)) {
  const text = fs.readFileSync(file, 'utf8');
  for (const size of sizes) {
    let best = Infinity, total = 0, runs = 0;
    while (runs < 3 || total < 300) {
      const t0 = process.hrtime.bigint();
      const r = new Resvg(text, { fitTo: { mode: 'width', value: size } });
      r.render();
      const t = Number(process.hrtime.bigint() - t0) / 1e6;
      best = Math.min(best, t);
      total += t;
      if (++runs >= 20) break;
    }
    console.log(`${path.basename(file)} ${size} ${best.toFixed(3)}`);
  }
}
