// The interface's search statement and the full-text queries it builds for the benchmark's search texts.
import { ftsQuery, SEARCH_SQL } from '../ui/src/lib/history/search';

const texts = ['zebrafish', 'users', 'post orders', 'api', 'ord', 'a b', 'kalomi', 'nosuchword'];
console.log(JSON.stringify({ search: SEARCH_SQL, cases: texts.map((text) => ({ text, match: ftsQuery(text) })) }));
