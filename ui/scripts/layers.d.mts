export const LAYERS: string[][];
export function check(src: string, layers?: string[][]): string[];
