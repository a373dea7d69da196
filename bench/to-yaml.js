// Writes the YAML form of JSON descriptions with js-yaml, beside each file as NAME.js-yaml.yaml.
// A JSON number whose kind JavaScript cannot keep (1.0 read back as 1, integers past 2^53) would
// make the YAML a different description, so such files are left without a YAML form.
// Usage: node to-yaml.js FILE.json...
const fs = require('fs');
const yaml = require('js-yaml');

function faithful(text) {
  const tokens = /"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?/g;
  let m;
  while ((m = tokens.exec(text)) !== null) {
    const t = m[0];
    if (t[0] === '"') continue;
    const n = Number(t);
    if (/[.eE]/.test(t) ? Number.isInteger(n) : !Number.isSafeInteger(n)) return false;
  }
  return true;
}

for (const file of process.argv.slice(2)) {
  const out = file.replace(/\.json$/, '.js-yaml.yaml');
  if (fs.existsSync(out)) continue;
  const text = fs.readFileSync(file, 'utf8');
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    continue;
  }
  if (!faithful(text)) {
    console.error(`not converted (numbers JavaScript would change): ${file}`);
    continue;
  }
  fs.writeFileSync(out + '.tmp', yaml.dump(doc, { noRefs: true, lineWidth: -1 }));
  fs.renameSync(out + '.tmp', out);
}
