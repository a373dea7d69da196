// The "http" language of the request text editor: its token rules, tried in order at each position.

export const HTTP_LANGUAGE_ID = 'http';

// The widget's usual words, except that a hyphen joins: completing "Content-Ty" replaces the whole header name.
export const HTTP_WORD_PATTERN = /(-?\d*\.\d\w*)|([^`~!@#$%^&*()=+[{\]}\\|;:'",.<>/?\s]+)/g;

export type HttpToken = 'comment' | 'keyword' | 'variable' | 'string' | 'type';

export const HTTP_TOKEN_RULES: readonly [RegExp, HttpToken][] = [
  [/^###.*$/, 'comment'],
  [/^(GET|HEAD|POST|PUT|PATCH|DELETE|OPTIONS)\b/, 'keyword'],
  [/\{\{[^}]*\}\}/, 'variable'],
  [/https?:\/\/\S*/, 'string'],
  [/^[A-Za-z0-9-]+(?=\s*:)/, 'type'],
];

/** The tokeniser definition the editor widget takes; unmatched characters get the empty default token. */
export function httpMonarchLanguage() {
  return {
    defaultToken: '',
    tokenizer: { root: HTTP_TOKEN_RULES.map(([re, token]) => [re, token]) },
  };
}

export interface LineToken {
  start: number;
  end: number;
  type: HttpToken | '';
}

// How the editor's tokeniser reads one line: a rule starting with "^" applies only at the line's start; the
// first rule that matches at the position wins; otherwise one character gets the default token.
export function tokenizeLine(line: string): LineToken[] {
  const tokens: LineToken[] = [];
  const push = (start: number, end: number, type: LineToken['type']) => {
    const last = tokens[tokens.length - 1];
    if (last && last.type === type && last.end === start) last.end = end;
    else tokens.push({ start, end, type });
  };
  let pos = 0;
  while (pos < line.length) {
    let matched = 0;
    let type: LineToken['type'] = '';
    for (const [re, token] of HTTP_TOKEN_RULES) {
      const anchored = re.source.startsWith('^');
      if (anchored && pos > 0) continue;
      const m = new RegExp('^(?:' + (anchored ? re.source.slice(1) : re.source) + ')').exec(line.slice(pos));
      if (m && m[0].length > 0) {
        matched = m[0].length;
        type = token;
        break;
      }
    }
    if (matched === 0) matched = 1;
    push(pos, pos + matched, type);
    pos += matched;
  }
  return tokens;
}
