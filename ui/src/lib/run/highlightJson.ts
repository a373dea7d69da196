// Turns a response body into HTML for the body view. Everything the body holds is escaped, so markup in a
// body shows as text.

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const TOKEN = /("(?:\\.|[^"\\])*")(\s*:)?|\b(true|false|null)\b|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g;

const span = (color: string, text: string) => `<span style="color:var(${color})">${text}</span>`;

/** The body pretty-printed with two-space indentation when it is JSON, else undefined. */
export function prettyJson(text: string): string | undefined {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return undefined;
  }
}

export function highlightJson(text: string): string {
  const pretty = prettyJson(text);
  if (pretty === undefined) return escapeHtml(text);
  return escapeHtml(pretty).replace(TOKEN, (_m, str: string | undefined, colon: string | undefined, word, num) => {
    if (str !== undefined) return colon !== undefined ? span('--json-key', str) + colon : span('--success', str);
    if (word !== undefined) return span('--json-literal', word);
    return span('--warning', num as string);
  });
}
