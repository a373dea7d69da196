import { deepCopy, type Request } from '../core/types';
import { blockToRequest, nameInText, parseRequestText, type ParsedBlock } from '../requestText/requestText';

/** The first block whose lines hold the 1-based line `line`. */
export function blockAtLine(blocks: ParsedBlock[], line: number): ParsedBlock | undefined {
  return blocks.find((b) => b.startLine + 1 <= line && line <= b.endLine + 1);
}

/** One "▶ Run" per parsed block, on the block's first line (1-based). */
export function runLensLines(text: string): number[] {
  return parseRequestText(text).map((b) => b.startLine + 1);
}

/**
 * What running the block at `line` sends: the block as a request, with the authentication and protocol of the
 * first stored request whose name reads as the block's. Undefined when no block holds the line.
 */
export function requestAtLine(text: string, line: number, stored: Request[]): Request | undefined {
  const block = blockAtLine(parseRequestText(text), line);
  if (!block) return undefined;
  const match = stored.find((r) => nameInText(r) === block.name);
  return blockToRequest(block, match ? deepCopy(match) : null);
}
