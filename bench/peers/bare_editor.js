// The floor of the peer benchmark: one CodeMirror 6 editor on an otherwise empty WebKitGTK
// page, laid out like zent-2's (monospace, 20 px lines, no wrapping), holding the note
// named by the page's ?note= parameter. Whatever typing costs here is WebKit's and
// CodeMirror's own, not zent-2's.
import { EditorState } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';

const style = document.createElement('style');
style.textContent = `
  html, body { margin: 0; height: 100%; }
  .cm-editor { height: 100vh; outline: none; }
  .cm-scroller { font-family: monospace; font-size: 13.3333px; line-height: 20px; scrollbar-width: none; }
  /* Hidden as in zent-2: CodeMirror refines its estimate of a long note's height for seconds
     after the first paint, and a visible scroll thumb would move with it. */
  .cm-scroller::-webkit-scrollbar { display: none; width: 0; height: 0; }
  .cm-content { padding: 0 20px; white-space: pre; }
  .cm-line { padding: 0; height: 20px; line-height: 20px; }
`;
document.head.append(style);

const note = new URLSearchParams(location.search).get('note');
const text = note ? await (await fetch(`file://${note}`)).text() : '';
const view = new EditorView({
  parent: document.body,
  state: EditorState.create({
    doc: text,
    extensions: [EditorState.lineSeparator.of('\n'), history(), keymap.of([...historyKeymap, ...defaultKeymap])],
  }),
});
view.focus();
