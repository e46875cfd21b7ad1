// The same encoding with the tokenizers library: node tokens.cjs MODULES
// JSON CONFIG TEXTFILE|none, printing the ids of each line.
const fs = require("fs");
const path = require("path");
const [modules, json, config, file] = process.argv.slice(2);
const url = require("url").pathToFileURL(path.join(modules, "@huggingface/tokenizers/dist/tokenizers.mjs")).href;
import(url).then(({ Tokenizer }) => {
  const tok = new Tokenizer(JSON.parse(fs.readFileSync(json, "utf8")), JSON.parse(fs.readFileSync(config, "utf8")));
  const texts = file === "none" ? ["a"] : fs.readFileSync(file, "utf8").split("\n").filter((t) => t.length);
  const out = texts.map((t) => tok.encode(t, { add_special_tokens: false }).ids.join(" "));
  process.stdout.write(out.join("\n") + "\n");
});
