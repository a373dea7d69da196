// Reads resolve_spec's answers off the window's main thread.
import { readSpecReply, type SpecReply } from './specReply';

export type SpecReplyResult = { id: number; reply: SpecReply } | { id: number; error: string };

self.onmessage = (e: MessageEvent<{ id: number; text: string }>) => {
  const { id, text } = e.data;
  let result: SpecReplyResult;
  try {
    result = { id, reply: readSpecReply(text) };
  } catch (err) {
    result = { id, error: err instanceof Error ? err.message : String(err) };
  }
  self.postMessage(result);
};
