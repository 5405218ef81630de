// The view's part of CRLF notes: the CR stays a character of the text, but is never drawn.
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';

// The CR of each CRLF in view is drawn as nothing. Left in the page as a character, the
// browser's own editing next to it rewrites the line around it.
const hiddenCR = Decoration.replace({});
export const hideLineEndCRs = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.build(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged) this.decorations = this.build(update.view);
    }
    build(view: EditorView): DecorationSet {
      const { doc } = view.state;
      const ranges = [];
      for (const { from, to } of view.visibleRanges) {
        for (let pos = from; pos <= to; ) {
          const line = doc.lineAt(pos);
          if (line.number < doc.lines && line.text.endsWith('\r')) ranges.push(hiddenCR.range(line.to - 1, line.to));
          pos = line.to + 1;
        }
      }
      return Decoration.set(ranges);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);
