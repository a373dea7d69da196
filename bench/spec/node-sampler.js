// What a JavaScript client does with a description: JSON.parse it, generate an example for every
// request body with openapi-sampler, and JSON.stringify the result.
// Usage: node node-sampler.js FILE.json > out.json
const fs = require('fs');
const sampler = require('openapi-sampler');

const spec = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const methods = ['get', 'post', 'put', 'patch', 'delete', 'head', 'options'];
const examples = [];
for (const [path, item] of Object.entries(spec.paths || {})) {
  for (const method of methods) {
    const op = item && item[method];
    if (!op || typeof op !== 'object') continue;
    let body = op.requestBody;
    if (body && body.$ref) body = null;
    const content = body && body.content;
    let example = null;
    if (content && typeof content === 'object') {
      const type = content['application/json'] ? 'application/json' : Object.keys(content)[0];
      const media = type && content[type];
      if (media && media.schema) {
        try {
          example = sampler.sample(media.schema, { skipReadOnly: true }, spec);
        } catch (e) {
          example = null;
        }
      }
    }
    examples.push({ method, path, example });
  }
}
process.stdout.write(JSON.stringify({ examples, document: spec }));
