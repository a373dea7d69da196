// Baseline for YAML descriptions: js-yaml's load alone.
const fs = require('fs');
const yaml = require('js-yaml');
const doc = yaml.load(fs.readFileSync(process.argv[2], 'utf8'));
process.stdout.write(String(Object.keys(doc).length) + '\n');
