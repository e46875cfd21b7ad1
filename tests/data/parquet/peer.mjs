// The columnar peer files and their reference answers:
//   node peer.mjs MODULES OUT
// MODULES is the node_modules folder of tools/install-node-peers. Writes,
// into the folder OUT, files from two writers (the embedded SQL engine's
// COPY and a JavaScript writer) and, for each, NAME.jsonl: the engine's
// SELECT * of the file, one JSON object per row, struct fields as
// "column.field" and maps as the list of their values (how the reader
// names them); and manifest.json: per file its name, the rows expected,
// and what the engine's schema and metadata functions say of it.
import { createRequire } from 'node:module'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'

const [modules, out] = process.argv.slice(2)
const require = createRequire(join(modules, 'x.js'))
const { DuckDBInstance } = require('@duckdb/node-api')
const { parquetWriteFile } = await import(pathToFileURL(join(modules, 'hyparquet-writer/src/node.js')).href)

const db = await (await DuckDBInstance.create(':memory:')).connect()
const rows = async (sql) => (await db.runAndReadAll(sql)).getRowObjectsJS()
const q = (s) => "'" + s.replace(/'/g, "''") + "'"
const ident = (s) => '"' + s.replace(/"/g, '""') + '"'

// Every type the reader turns into script values, with nulls, empty and
// null lists, and values past 32 bits.
await db.run(`CREATE TABLE t AS SELECT
  i::INTEGER AS i32,
  (i * 1000000007 - 4611686018427387904)::BIGINT AS i64,
  CASE WHEN i % 7 = 0 THEN NULL ELSE (i % 200 - 100)::SMALLINT END AS small,
  CASE WHEN i % 5 = 0 THEN NULL ELSE i / 8.0 END::DOUBLE AS dbl,
  (i / 4.0 - 300)::FLOAT AS flt,
  CASE WHEN i % 4 = 0 THEN NULL ELSE 'word ' || (i % 50) || ' ☃' END AS s,
  CASE WHEN i % 13 = 0 THEN '' ELSE md5(i::VARCHAR) || ',"' END AS uniq,
  i % 3 = 0 AS flag,
  CASE WHEN i % 6 = 0 THEN NULL
       ELSE list_transform(range(i % 4), x -> CASE WHEN x = 2 THEN NULL ELSE (x + i)::INTEGER END) END AS ints,
  CASE WHEN i % 9 = 0 THEN NULL
       ELSE list_transform(range(i % 3), x -> CASE WHEN x = 1 THEN NULL ELSE 'e' || (i + x) END) END AS strs,
  CASE WHEN i % 10 = 0 THEN NULL
       ELSE list_transform(range(i % 3), x -> CASE WHEN (i + x) % 5 = 0 THEN NULL
                 ELSE list_transform(range((i + x) % 3), y -> CASE WHEN y = 1 AND i % 2 = 0 THEN NULL
                      ELSE (y * i)::INTEGER END) END) END AS nested,
  CASE WHEN i % 8 = 0 THEN NULL
       ELSE {'a': i::INTEGER, 'b': CASE WHEN i % 3 = 0 THEN NULL ELSE 'b' || i END} END AS st,
  CASE WHEN i % 11 = 0 THEN NULL
       ELSE MAP(list_transform(range(i % 3), x -> 'k' || x),
                list_transform(range(i % 3), x -> CASE WHEN x = 1 THEN NULL ELSE (x * i)::BIGINT END)) END AS m
FROM range(5000) r(i)`)

const files = []
for (const codec of ['snappy', 'gzip', 'uncompressed']) {
  const name = `duck_${codec}.parquet`
  await db.run(`COPY t TO ${q(join(out, name))} (FORMAT parquet, COMPRESSION ${codec}, ROW_GROUP_SIZE 2048)`)
  files.push(name)
}
// The second page format, whose newer encodings the reader refuses by
// name, and Zstandard, which it refuses whole.
await db.run(`COPY t TO ${q(join(out, 'duck_v2.parquet'))} (FORMAT parquet, COMPRESSION snappy, PARQUET_VERSION V2)`)
files.push('duck_v2.parquet')
await db.run(`COPY t TO ${q(join(out, 'duck_zstd.parquet'))} (FORMAT parquet, COMPRESSION zstd)`)

// The JavaScript writer: its own page layout and dictionaries.
const n = 3000
const hy = Array.from({ length: n }, (_, i) => ({
  id: i * 7919 - 40000,
  big: BigInt(i) * 3000000000n - 9000000000000n,
  name: i % 5 === 0 ? null : `name ${i % 37} ☃`,
  score: i % 3 === 0 ? null : i / 8,
  flag: i % 4 === 1,
  tags: i % 6 === 0 ? null : Array.from({ length: i % 4 }, (_, k) => (k === 2 ? null : `t${(i + k) % 9}`)),
}))
const columnData = [
  { name: 'id', data: hy.map((r) => r.id) },
  { name: 'big', data: hy.map((r) => r.big) },
  { name: 'name', data: hy.map((r) => r.name) },
  { name: 'score', data: hy.map((r) => r.score) },
  { name: 'flag', data: hy.map((r) => r.flag), encoding: 'PLAIN' },
  { name: 'tags', data: hy.map((r) => r.tags) },
]
const schema = [
  { name: 'root', num_children: 6 },
  { name: 'id', type: 'INT32', repetition_type: 'REQUIRED' },
  { name: 'big', type: 'INT64', repetition_type: 'REQUIRED' },
  { name: 'name', type: 'BYTE_ARRAY', converted_type: 'UTF8', repetition_type: 'OPTIONAL' },
  { name: 'score', type: 'DOUBLE', repetition_type: 'OPTIONAL' },
  { name: 'flag', type: 'BOOLEAN', repetition_type: 'REQUIRED' },
  { name: 'tags', repetition_type: 'OPTIONAL', num_children: 1, converted_type: 'LIST' },
  { name: 'list', repetition_type: 'REPEATED', num_children: 1 },
  { name: 'element', type: 'BYTE_ARRAY', converted_type: 'UTF8', repetition_type: 'OPTIONAL' },
]
for (const codec of ['SNAPPY', 'UNCOMPRESSED']) {
  const name = `hyparquet_${codec.toLowerCase()}.parquet`
  parquetWriteFile({ filename: join(out, name), columnData, schema, codec, rowGroupSize: 1000 })
  files.push(name)
}

// What parquet_info should say, from the engine's parquet_schema(): leaves
// in schema order, named as the reader names them (list and map wrappers
// left out, struct fields joined with "."), a name shared by several
// leaves listed once.
function expectedInfo(schemaRows, numRows, groups) {
  let at = 1
  const columns = []
  const seen = new Set()
  const walk = (display, reps, parentRepeatedGroup) => {
    const e = schemaRows[at++]
    const kids = Number(e.num_children ?? 0)
    const repeated = e.repetition_type === 'REPEATED'
    if (!repeated && !parentRepeatedGroup) display = display ? display + '.' + e.name : e.name
    if (repeated) reps++
    if (kids < 1) {
      const name = display || e.name
      if (!seen.has(name)) {
        seen.add(name)
        const text = e.type === 'BYTE_ARRAY' && (['UTF8', 'ENUM', 'JSON'].includes(e.converted_type) ||
          /^(STRING|ENUM|JSON)/i.test(String(e.logical_type ?? '')))
        columns.push({ name, type: text ? 'string' : String(e.type).toLowerCase(), list: reps > 0, lists: reps })
      }
      return
    }
    for (let k = 0; k < kids; k++) walk(display, reps, repeated)
  }
  const top = Number(schemaRows[0].num_children)
  for (let k = 0; k < top; k++) walk('', 0, false)
  return { rows: numRows, row_groups: groups, columns }
}

const manifest = []
for (const name of files) {
  const path = q(join(out, name))
  const described = await rows(`DESCRIBE SELECT * FROM read_parquet(${path})`)
  // [name the reader gives, the engine's expression for it]
  const fields = []
  for (const d of described) {
    const col = ident(d.column_name)
    if (d.column_type.startsWith('STRUCT(')) {
      const keys = (await rows(`DESCRIBE SELECT unnest(${col}) FROM read_parquet(${path})`)).map((r) => r.column_name)
      for (const k of keys) fields.push([d.column_name + '.' + k, `${col}.${ident(k)}`])
    } else if (d.column_type.startsWith('MAP(')) fields.push([d.column_name, `map_values(${col})`])
    else fields.push([d.column_name, col])
  }
  const pack = fields.map(([as, expr]) => `${ident(as)} := ${expr}`).join(', ')
  const json = await rows(`SELECT to_json(struct_pack(${pack}))::VARCHAR AS j FROM (SELECT * FROM read_parquet(${path}))`)
  writeFileSync(join(out, name + '.jsonl'), json.map((r) => r.j).join('\n') + '\n')
  const schemaRows = await rows(`SELECT * FROM parquet_schema(${path})`)
  const meta = (await rows(`SELECT num_rows, num_row_groups FROM parquet_file_metadata(${path})`))[0]
  manifest.push({ file: name, rows: json.length, info: expectedInfo(schemaRows, Number(meta.num_rows), Number(meta.num_row_groups)) })
}
writeFileSync(join(out, 'manifest.json'), JSON.stringify(manifest, null, 1))
