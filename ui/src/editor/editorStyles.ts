// CodeMirror writes its theme into a <style> element, which the page's content security
// policy does not apply (it admits no inline style). The same rules go into a constructed
// style sheet, which the policy allows, and follow every later change of the element.
const adoptedDocuments = new WeakSet<Document>();
export function adoptEditorStyles(doc: Document) {
  if (adoptedDocuments.has(doc) || typeof CSSStyleSheet !== 'function' || !('adoptedStyleSheets' in doc)) return;
  const tag = Array.from(doc.head.querySelectorAll('style')).find((s) => s.textContent?.includes('.cm-content'));
  if (!tag) return;
  adoptedDocuments.add(doc);
  const sheet = new CSSStyleSheet();
  const sync = () => sheet.replaceSync(tag.textContent ?? '');
  sync();
  doc.adoptedStyleSheets = [sheet, ...doc.adoptedStyleSheets];
  new MutationObserver(sync).observe(tag, { childList: true, characterData: true, subtree: true });
}
