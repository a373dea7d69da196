export const CONTRACT_PATH: string;
export const OUTPUT_PATH: string;

export interface ContractCall {
  name: string;
  mode?: 'sync' | 'async';
  args: { key: string; type: string; optional?: boolean }[];
  result: string;
  errors: string[];
}

export interface Contract {
  errorKinds: { kind: string; about: string }[];
  errorGroups: Record<string, string[]>;
  bridgeErrors: { kinds: string[] };
  records: { name: string; alias?: string; fields?: { key: string; type: string; optional?: boolean }[] }[];
  commands: ContractCall[];
  services: ContractCall[];
}

export function readContract(): Contract;
export function expandErrors(contract: Contract, errors: string[]): string[];
export function generate(contract?: Contract): Promise<string>;
