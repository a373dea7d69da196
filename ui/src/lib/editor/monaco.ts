// The code-editor widget with the parts the request text editor uses. Loaded on first use only: it is large.

import * as monaco from 'monaco-editor/editor/editor.api';
import 'monaco-editor/features/codicon/register';
import 'monaco-editor/features/codelens/register';
import 'monaco-editor/features/suggest/register';
import 'monaco-editor/features/snippet/register';
// The feature lists leave out the completion widget's controller and the core cursor commands.
import 'monaco-editor/editor/browser/coreCommands';
import 'monaco-editor/editor/contrib/suggest/browser/suggestController';
import 'monaco-editor/editor/contrib/find/browser/findController';
import 'monaco-editor/features/hover/register';
import 'monaco-editor/features/fontZoom/register';
import 'monaco-editor/features/find/register';
import 'monaco-editor/features/clipboard/register';
import 'monaco-editor/features/contextmenu/register';
import 'monaco-editor/features/cursorUndo/register';
import 'monaco-editor/features/multicursor/register';
import 'monaco-editor/features/linesOperations/register';
import 'monaco-editor/features/wordOperations/register';
import 'monaco-editor/features/bracketMatching/register';
import EditorWorker from 'monaco-editor/editor/editor.worker?worker';
import { HTTP_LANGUAGE_ID, HTTP_WORD_PATTERN, httpMonarchLanguage } from './httpLanguage';

// Only the generic editor worker: the "http" language has no language service of its own.
(globalThis as { MonacoEnvironment?: monaco.Environment }).MonacoEnvironment = {
  getWorker: () => new EditorWorker(),
};

monaco.languages.register({ id: HTTP_LANGUAGE_ID });
monaco.languages.setMonarchTokensProvider(HTTP_LANGUAGE_ID, httpMonarchLanguage() as monaco.languages.IMonarchLanguage);
monaco.languages.setLanguageConfiguration(HTTP_LANGUAGE_ID, { wordPattern: HTTP_WORD_PATTERN });

export { monaco };
