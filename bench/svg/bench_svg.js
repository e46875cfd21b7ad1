// The same files and sizes through resvg-js in one node process: one line
// per file and size, "name size wall_ms cpu_ms", rendering only, timed as
// bench_svg times ours (best per render over five batches, after a
// warm-up). Each file's tree is built once per size outside the timing:
// building it is where the peer loads the system fonts (about 20 ms each
// time), and our side does not time parsing either. CPU time is the
// process's user+sys.
// SIZES (commas) replaces the sizes 64, 256 and 1024.
const fs = require('fs');
const path = require('path');
const { Resvg } = require('@resvg/resvg-js');

const sizes = process.env.SIZES ? process.env.SIZES.split(',').map(Number) : [64, 256, 1024];

function bestPerRun(f) {
  let t0 = process.hrtime.bigint();
  f();
  const once = Number(process.hrtime.bigint() - t0) / 1e9;
  const perBatch = Math.min(2000, Math.max(1, Math.floor(0.02 / Math.max(once, 1e-6))));
  // A tenth of a second untimed first, as bench_svg does.
  for (const w0 = process.hrtime.bigint(); Number(process.hrtime.bigint() - w0) / 1e9 < 0.1;) f();
  let wall = Infinity, cpu = Infinity;
  for (let batch = 0; batch < 5; ++batch) {
    const c0 = process.cpuUsage();
    t0 = process.hrtime.bigint();
    for (let i = 0; i < perBatch; ++i) f();
    const w = Number(process.hrtime.bigint() - t0) / 1e9;
    const c = process.cpuUsage(c0);
    wall = Math.min(wall, w / perBatch);
    cpu = Math.min(cpu, (c.user + c.system) / 1e6 / perBatch);
  }
  return { wall, cpu };
}

for (const file of process.argv.slice(2)) {
  const text = fs.readFileSync(file, 'utf8');
  for (const size of sizes) {
    const tree = new Resvg(text, { fitTo: { mode: 'width', value: size } });
    const b = bestPerRun(() => tree.render());
    console.log(`${path.basename(file)} ${size} ${(b.wall * 1e3).toFixed(3)} ${(b.cpu * 1e3).toFixed(3)}`);
  }
}
