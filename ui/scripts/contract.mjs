// Writes the interface's side of the bridge contract (records, error kinds, typed command and service maps) from
// contract/bridge.json. `npm run contract` writes the file; the contract test fails when the committed file differs.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import prettier from 'prettier';

export const CONTRACT_PATH = fileURLToPath(new URL('../../contract/bridge.json', import.meta.url));
export const OUTPUT_PATH = fileURLToPath(new URL('../src/lib/bridge/contract.ts', import.meta.url));

export function readContract() {
  return JSON.parse(readFileSync(CONTRACT_PATH, 'utf8'));
}

/** A command's or service's error kinds with groups spelled out, in the order of the kind list. */
export function expandErrors(contract, errors) {
  const known = contract.errorKinds.map((k) => k.kind);
  const out = new Set();
  for (const e of errors) {
    const group = contract.errorGroups[e];
    if (group) group.forEach((k) => out.add(k));
    else if (known.includes(e)) out.add(e);
    else throw new Error(`unknown error kind or group: ${e}`);
  }
  return known.filter((k) => out.has(k));
}

function doc(about, indent = '') {
  return about ? `${indent}/** ${about} */\n` : '';
}

function key(name) {
  return /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name) ? name : `'${name}'`;
}

function fields(list) {
  if (list.length === 0) return 'Record<string, never>';
  return `{ ${list.map((f) => `${key(f.key)}${f.optional ? '?' : ''}: ${f.type};`).join(' ')} }`;
}

function groupName(group) {
  return `${group.toUpperCase()}_ERRORS`;
}

function calls(contract, list, mapName, tableName, withMode) {
  let out = `export interface ${mapName} {\n`;
  for (const c of list) out += `  ${key(c.name)}: { args: ${fields(c.args)}; result: ${c.result} };\n`;
  out += '}\n\n';
  out += `export const ${tableName} = {\n`;
  for (const c of list) {
    expandErrors(contract, c.errors);
    const errors = c.errors.map((e) => (contract.errorGroups[e] ? `...${groupName(e)}` : `'${e}'`)).join(', ');
    out += `  ${key(c.name)}: { ${withMode ? `mode: '${c.mode}', ` : ''}errors: [${errors}] },\n`;
  }
  out += '} as const;\n\n';
  return out;
}

/** The generated TypeScript, formatted as the repository formats it. */
export async function generate(contract = readContract()) {
  let out =
    '// Generated from contract/bridge.json by ui/scripts/contract.mjs (npm run contract): edit those, not this file.\n\n';
  out +=
    '/**\n * What went wrong in a failed call, beside its text. Decide on these, never on the wording of a message: system\n * messages are for people and differ between releases.\n */\n';
  out += 'export const ERROR_KINDS = [\n';
  for (const k of contract.errorKinds) out += `  '${k.kind}',${k.about ? ` // ${k.about}` : ''}\n`;
  out += '] as const;\n\nexport type ErrorKind = (typeof ERROR_KINDS)[number];\n\n';
  out += doc(contract.bridgeErrors.about);
  out += `export const BRIDGE_ERRORS: readonly ErrorKind[] = [${contract.bridgeErrors.kinds.map((k) => `'${k}'`).join(', ')}];\n\n`;
  out += doc(contract.bridgeArgs.about);
  out += `export interface BridgeArgs ${fields(contract.bridgeArgs.args)}\n\n`;
  for (const [group, kinds] of Object.entries(contract.errorGroups)) {
    out += `/** The contract's error group "${group}". */\nconst ${groupName(group)} = [${kinds.map((k) => `'${k}'`).join(', ')}] as const;\n\n`;
  }
  for (const r of contract.records) {
    out += doc(r.about);
    if (r.alias) {
      out += `export type ${r.name} = ${r.alias};\n\n`;
      continue;
    }
    out += `export interface ${r.name} {\n`;
    for (const f of r.fields) out += `  ${key(f.key)}${f.optional ? '?' : ''}: ${f.type};\n`;
    out += '}\n\n';
  }
  out += "/** The core's commands: arguments and result of each. */\n";
  out += calls(contract, contract.commands, 'CoreCommands', 'CORE_COMMANDS', true);
  out += '/** The platform services ("service.operation"): arguments and result of each. */\n';
  out += calls(contract, contract.services, 'ServiceCalls', 'SERVICES', false);
  const config = (await prettier.resolveConfig(OUTPUT_PATH)) ?? {};
  return prettier.format(out, { ...config, filepath: OUTPUT_PATH });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(OUTPUT_PATH, await generate());
}
