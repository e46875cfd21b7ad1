// Writes the reader's comparison corpus with the node glTF toolkit: one
// skinned, animated, textured model as a .glb and as a .gltf with data:
// URIs, every component type normalized and not, interleaved vertex views,
// padded matrix columns and accessors without a view. Each file is checked
// by the validator; what the reader must give for every accessor comes from
// the toolkit's own arrays read back, every PNG's pixels from the PNG
// decoder. Usage: node gltf_corpus.mjs <node_modules> <out dir>
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, out] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), 'x.js'));
// The toolkit's CommonJS build requires an ES module, which node 18 (Debian
// 12's) refuses: its ES build is imported by its file.
const { Document, NodeIO } = await import(pathToFileURL(path.join(path.resolve(modules), '@gltf-transform/core/dist/index.js')).href);
const validator = require('gltf-validator');
const { PNG } = require('pngjs');

let seed = 12345;
const rnd = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
};

const doc = new Document();
const buffer = doc.createBuffer('data');
const made = [];  // [accessor, padded matrix type or null]
const acc = (name, array, type, normalized = false, matrix = null) => {
    const a = doc.createAccessor(name).setArray(array).setType(type).setNormalized(normalized).setBuffer(buffer);
    made.push([a, matrix]);
    return a;
};

// Every component type, normalized where glTF allows it, across the
// vector types.
const kinds = [
    [Int8Array, -128, 127, true], [Uint8Array, 0, 255, true], [Int16Array, -32768, 32767, true],
    [Uint16Array, 0, 65535, true], [Uint32Array, 0, 4294967295, false],
];
const types = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 };
let t = 0;
for (const [Kind, lo, hi, can_normalize] of kinds)
    for (const normalized of can_normalize ? [false, true] : [false])
        for (const type of Object.keys(types)) {
            const n = 5 + (t++ % 4);
            const a = new Kind(n * types[type]);
            for (let i = 0; i < a.length; i++) a[i] = i === 0 ? lo : i === 1 ? hi : Math.floor(lo + rnd() * (hi - lo + 1));
            acc(`${Kind.name}-${type}-${normalized}`, a, type, normalized);
        }
const floats = (n) => Float32Array.from({ length: n }, () => (rnd() - 0.5) * 1000);
acc('f32-scalar', floats(7), 'SCALAR');
acc('f32-mat2', floats(3 * 4), 'MAT2');
acc('f32-mat3', floats(3 * 9), 'MAT3');
acc('f32-mat4', floats(2 * 16), 'MAT4');
acc('u16-mat2', Uint16Array.from({ length: 8 }, () => Math.floor(rnd() * 65536)), 'MAT2', true);
// Matrices whose columns need padding, written as the padded bytes and
// given their matrix type afterwards: [column bytes, padded bytes].
const padded = (name, Kind, cols, rows, matrix, count) => {
    const per = Kind.BYTES_PER_ELEMENT;
    const slot = Math.ceil((rows * per) / 4) * 4 / per;
    const a = new Kind(count * cols * slot);
    const lo = Kind === Int8Array ? -128 : Kind === Int16Array ? -32768 : 0;
    const span = Kind === Int8Array || Kind === Uint8Array ? 256 : 65536;
    for (let i = 0; i < a.length; i++) a[i] = lo + Math.floor(rnd() * span);
    // As VEC4 rows of the padded layout: the bytes are exactly the matrix's.
    acc(name, a, 'VEC4', true, { type: matrix, count, cols, rows, slot });
};
padded('i8-mat2', Int8Array, 2, 2, 'MAT2', 3);
padded('u8-mat3', Uint8Array, 3, 3, 'MAT3', 2);
padded('i16-mat3', Int16Array, 3, 3, 'MAT3', 2);
padded('u16-mat3', Uint16Array, 3, 3, 'MAT3', 1);

// The skinned strip: two joints, vertices weighted between them, drawn
// with vertex colours; its attributes share one interleaved view.
const rows = 6, verts = rows * 2;
const pos = new Float32Array(verts * 3), col = new Uint8Array(verts * 4), uv = new Uint16Array(verts * 2);
const joints = new Uint8Array(verts * 4), weights = new Float32Array(verts * 4);
for (let r = 0; r < rows; r++)
    for (let s = 0; s < 2; s++) {
        const v = r * 2 + s;
        pos.set([s - 0.5, r * 0.4, 0], v * 3);
        col.set([40 * r, 255 - 40 * r, 128 * s, 255], v * 4);
        uv.set([s * 65535, Math.round((r / (rows - 1)) * 65535)], v * 2);
        const w1 = r / (rows - 1);
        joints.set([0, 1, 0, 0], v * 4);
        weights.set([1 - w1, w1, 0, 0], v * 4);
    }
const index = [];
for (let r = 0; r + 1 < rows; r++) {
    const a = r * 2;
    index.push(a, a + 1, a + 3, a, a + 3, a + 2);
}
const prim = doc.createPrimitive()
    .setAttribute('POSITION', acc('position', pos, 'VEC3'))
    .setAttribute('COLOR_0', acc('colour', col, 'VEC4', true))
    .setAttribute('TEXCOORD_0', acc('uv', uv, 'VEC2', true))
    .setAttribute('JOINTS_0', acc('joints', joints, 'VEC4'))
    .setAttribute('WEIGHTS_0', acc('weights', weights, 'VEC4'))
    .setIndices(acc('indices', Uint16Array.from(index), 'SCALAR'));

// Pictures: an RGBA and an RGB PNG, and a JPEG.
const png = (w, h, alpha) => {
    const p = new PNG({ width: w, height: h, colorType: alpha ? 6 : 2, inputHasAlpha: true });
    for (let i = 0; i < w * h * 4; i++) p.data[i] = (i % 4 === 3 && !alpha) ? 255 : Math.floor(rnd() * 256);
    return PNG.sync.write(p, { colorType: alpha ? 6 : 2 });
};
const ppm = Buffer.concat([Buffer.from('P6\n16 8\n255\n'), Buffer.from(Array.from({ length: 16 * 8 * 3 }, (_, i) => (i * 7) % 256))]);
const jpeg = execFileSync('cjpeg', ['-quality', '90'], { input: ppm });
const texture = (name, bytes, mime) => doc.createTexture(name).setImage(new Uint8Array(bytes)).setMimeType(mime);
const material = doc.createMaterial('skin')
    .setBaseColorTexture(texture('rgba', png(5, 3, true), 'image/png'))
    .setEmissiveTexture(texture('rgb', png(4, 4, false), 'image/png'))
    .setOcclusionTexture(texture('jpeg', jpeg, 'image/jpeg'));
prim.setMaterial(material);

const j0 = doc.createNode('root').setTranslation([0, 0, 0]);
const j1 = doc.createNode('tip').setTranslation([0, 1, 0]);
j0.addChild(j1);
const ibm = new Float32Array(32);
ibm.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], 0);
ibm.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1], 16);
const skin = doc.createSkin('skin').addJoint(j0).addJoint(j1).setInverseBindMatrices(acc('inverse-binds', ibm, 'MAT4'));
const body = doc.createNode('body').setMesh(doc.createMesh('strip').addPrimitive(prim)).setSkin(skin);
doc.createScene('scene').addChild(j0).addChild(body);

// One clip with a LINEAR rotation, a STEP translation and a CUBICSPLINE scale.
const times = acc('times', Float32Array.from([0, 0.5, 1]), 'SCALAR');
const quat = (deg) => [0, 0, Math.sin((deg * Math.PI) / 360), Math.cos((deg * Math.PI) / 360)];
const rot = acc('rotations', Float32Array.from([...quat(0), ...quat(40), ...quat(-30)]), 'VEC4');
const moves = acc('moves', Float32Array.from([0, 0, 0, 0.2, 0, 0, -0.1, 0.1, 0]), 'VEC3');
const scales = acc('scales', Float32Array.from([0, 0, 0, 1, 1, 1, 0.5, 0, 0, 0, 0, 0, 1.2, 1.2, 1.2, 0, 0, 0,
                                                 0, 0, 0, 0.8, 1, 1, 0, 0, 0]), 'VEC3');
const anim = doc.createAnimation('wave');
const sampler = (input, output, interp) => {
    const s = doc.createAnimationSampler().setInput(input).setOutput(output).setInterpolation(interp);
    anim.addSampler(s);
    return s;
};
anim.addChannel(doc.createAnimationChannel().setTargetNode(j1).setTargetPath('rotation').setSampler(sampler(times, rot, 'LINEAR')));
anim.addChannel(doc.createAnimationChannel().setTargetNode(j0).setTargetPath('translation').setSampler(sampler(times, moves, 'STEP')));
anim.addChannel(doc.createAnimationChannel().setTargetNode(j1).setTargetPath('scale').setSampler(sampler(times, scales, 'CUBICSPLINE')));

const io = new NodeIO();
const glb = await io.writeBinary(doc);

// Split a .glb into its description and BIN data.
const split = (bytes) => {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let pos = 12, json = null, bin = null;
    while (pos + 8 <= bytes.length) {
        const n = view.getUint32(pos, true), type = view.getUint32(pos + 4, true);
        const data = bytes.subarray(pos + 8, pos + 8 + n);
        if (type === 0x4e4f534a) json = JSON.parse(Buffer.from(data).toString('utf8'));
        else if (type === 0x004e4942) bin = Buffer.from(data);
        pos += 8 + n;
    }
    return { json, bin };
};
const join = (json, bin) => {
    let text = Buffer.from(JSON.stringify(json));
    text = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
    const data = Buffer.concat([bin, Buffer.alloc((4 - (bin.length % 4)) % 4)]);
    const head = Buffer.alloc(12), jh = Buffer.alloc(8), bh = Buffer.alloc(8);
    head.write('glTF', 0);
    head.writeUInt32LE(2, 4);
    head.writeUInt32LE(12 + 8 + text.length + 8 + data.length, 8);
    jh.writeUInt32LE(text.length, 0);
    jh.writeUInt32LE(0x4e4f534a, 4);
    bh.writeUInt32LE(data.length, 0);
    bh.writeUInt32LE(0x004e4942, 4);
    return Buffer.concat([head, jh, text, bh, data]);
};

const { json, bin } = split(glb);
// The padded matrices get their matrix type and element count.
for (const [a, m] of made) {
    if (!m) continue;
    const i = json.accessors.findIndex((x) => x.name === a.getName());
    Object.assign(json.accessors[i], { type: m.type, count: m.count });
    delete json.accessors[i].min;
    delete json.accessors[i].max;
}
// Accessors with no view: zeros.
const first_zero = json.accessors.length;
json.accessors.push({ name: 'zeros-vec3', count: 4, componentType: 5126, type: 'VEC3' },
                    { name: 'zeros-mat2', count: 2, componentType: 5121, type: 'MAT2', normalized: true });
const glb_bytes = join(json, bin);

const text = structuredClone(json);
text.buffers[0].uri = 'data:application/octet-stream;base64,' + bin.toString('base64');
text.images.forEach((img) => {
    const v = text.bufferViews[img.bufferView];
    const bytes = bin.subarray(v.byteOffset || 0, (v.byteOffset || 0) + v.byteLength);
    img.uri = `data:${img.mimeType};base64,` + bytes.toString('base64');
    delete img.bufferView;
});
const gltf_bytes = Buffer.from(JSON.stringify(text, null, 1));

// The reader's conversions of one raw value.
const convert = (array, normalized, out, at) => {
    const view = new DataView(out.buffer);
    for (let i = 0; i < array.length; i++) {
        const v = array[i];
        if (array instanceof Float32Array) view.setFloat32((at + i) * 4, v, true);
        else if (normalized) {
            const d = array instanceof Int8Array ? Math.max(v / 127, -1)
                : array instanceof Uint8Array ? v / 255
                : array instanceof Int16Array ? Math.max(v / 32767, -1)
                : array instanceof Uint16Array ? v / 65535 : v / 4294967295;
            view.setFloat32((at + i) * 4, d, true);
        } else view.setUint32((at + i) * 4, v >>> 0, true);
    }
};

const comps = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT2: 4, MAT3: 9, MAT4: 16 };
const expect = async (name, bytes, read) => {
    const report = await validator.validateBytes(new Uint8Array(bytes), { maxIssues: 1000 });
    const back = await read();
    const listed = back.getRoot().listAccessors();
    const desc = name.endsWith('.glb') ? json : text;
    const accessors = desc.accessors.map((d, i) => {
        const n = d.count * comps[d.type];
        const out = new Uint8Array(n * 4);
        const float = d.componentType === 5126 || d.normalized === true;
        const m = i < made.length ? made[i][1] : null;
        if (m) {
            // The toolkit reads padded columns as if packed: take the array
            // it was given and drop the padding.
            const a = made[i][0].getArray();
            const pick = new a.constructor(n);
            let k = 0;
            for (let e = 0; e < m.count; e++)
                for (let c = 0; c < m.cols; c++)
                    for (let r = 0; r < m.rows; r++) pick[k++] = a[(e * m.cols + c) * m.slot + r];
            convert(pick, true, out, 0);
        } else {
            const a = listed[i].getArray();
            if (listed[i].getName() !== (d.name || '') || listed[i].getCount() !== d.count)
                throw new Error(`accessor ${i} read back as ${listed[i].getName()}`);
            if (a && i < first_zero) convert(a, d.normalized === true, out, 0);
        }
        return { name: d.name, count: d.count, type: d.type, comps: comps[d.type], kind: float ? 'float' : 'uint',
                 data: Buffer.from(out).toString('base64') };
    });
    const images = desc.images.map((img) => {
        const encoded = img.uri ? Buffer.from(img.uri.split(',')[1], 'base64')
            : bin.subarray(desc.bufferViews[img.bufferView].byteOffset || 0,
                           (desc.bufferViews[img.bufferView].byteOffset || 0) + desc.bufferViews[img.bufferView].byteLength);
        if (img.mimeType !== 'image/png') return { mime: img.mimeType, w: 16, h: 8 };
        const p = PNG.sync.read(Buffer.from(encoded));
        return { mime: img.mimeType, w: p.width, h: p.height, rgba: Buffer.from(p.data).toString('base64') };
    });
    fs.writeFileSync(path.join(out, name), bytes);
    return { name, errors: report.issues.numErrors, warnings: report.issues.numWarnings, accessors, images };
};

fs.mkdirSync(out, { recursive: true });
const files = [
    await expect('corpus.glb', glb_bytes, () => io.readBinary(new Uint8Array(glb_bytes))),
    await expect('corpus.gltf', gltf_bytes, () => io.readJSON({ json: text, resources: {} })),
];
fs.writeFileSync(path.join(out, 'expect.json'), JSON.stringify({ files }));
console.log(files.map((f) => `${f.name}: ${f.errors} errors, ${f.accessors.length} accessors, ${f.images.length} images`).join('\n'));
