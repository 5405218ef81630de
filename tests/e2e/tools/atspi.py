#!/usr/bin/python3
"""Reads what a screen reader gets from zent-2, through AT-SPI on the session bus given in
DBUS_SESSION_BUS_ADDRESS. Prints JSON.

  atspi.py tree                 the app's accessible tree: role, name, states, attributes
  atspi.py lines [N]            the editor's text line by line, as a reader reads it (N lines)
  atspi.py events SECONDS       events for SECONDS, one JSON line each; prints "ready" first
"""
import json
import sys

import pyatspi
from gi.repository import GLib

STATES = {
    pyatspi.STATE_FOCUSED: 'focused',
    pyatspi.STATE_FOCUSABLE: 'focusable',
    pyatspi.STATE_SELECTED: 'selected',
    pyatspi.STATE_EDITABLE: 'editable',
    pyatspi.STATE_MULTI_LINE: 'multi-line',
    pyatspi.STATE_SHOWING: 'showing',
}


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == 'app.zent.zent-2':
            return child
    raise SystemExit('zent-2 is not on the accessibility bus')


def attributes(acc):
    try:
        return dict(a.split(':', 1) for a in acc.getAttributes())
    except Exception:
        return {}


def describe(acc):
    node = {'role': acc.getRoleName(), 'name': acc.name or ''}
    state = acc.getState()
    node['states'] = [name for s, name in STATES.items() if state.contains(s)]
    attrs = attributes(acc)
    node['attributes'] = {k: attrs[k] for k in ('xml-roles', 'tag', 'container-live', 'live', 'id') if k in attrs}
    try:
        text = acc.queryText()
        node['caret'] = text.caretOffset
        node['length'] = text.characterCount
        node['text'] = text.getText(0, min(text.characterCount, 200))
    except NotImplementedError:
        pass
    return node


def tree(acc, depth=0):
    node = describe(acc)
    if depth < 60:
        children = []
        for i in range(min(acc.childCount, 200)):
            child = acc.getChildAtIndex(i)
            if child is not None:
                children.append(tree(child, depth + 1))
        if children:
            node['children'] = children
    return node


def find_editor(acc):
    if 'editable' in describe(acc)['states'] and attributes(acc).get('xml-roles') == 'textbox':
        return acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        found = find_editor(child) if child is not None else None
        if found is not None:
            return found
    return None


def lines(limit):
    editor = find_editor(app())
    if editor is None:
        raise SystemExit('no editor')
    text = editor.queryText()
    out, offset = [], 0
    while offset < text.characterCount and len(out) < limit:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        if end <= offset:
            break
        out.append(line)
        offset = end
    return {'length': text.characterCount, 'lines': out}


def events(seconds):
    def on_event(event):
        try:
            source = describe(event.source)
            source.pop('text', None)
        except Exception:
            source = {}
        data = event.any_data
        if not isinstance(data, (str, int, float, bool, type(None))):
            data = str(data)
        print(json.dumps({'type': event.type, 'detail1': event.detail1, 'detail2': event.detail2,
                          'data': data, 'source': source}), flush=True)

    kinds = ['object:text-changed:insert', 'object:text-changed:delete', 'object:text-caret-moved', 'object:state-changed:selected',
             'object:state-changed:focused', 'object:children-changed', 'object:announcement',
             'object:active-descendant-changed']
    for kind in kinds:
        pyatspi.Registry.registerEventListener(on_event, kind)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
    GLib.idle_add(lambda: print('ready', flush=True) and False)
    pyatspi.Registry.start()


if __name__ == '__main__':
    what = sys.argv[1] if len(sys.argv) > 1 else 'tree'
    if what == 'tree':
        print(json.dumps(tree(app())))
    elif what == 'lines':
        print(json.dumps(lines(int(sys.argv[2]) if len(sys.argv) > 2 else 1000)))
    elif what == 'events':
        events(float(sys.argv[2]))
    else:
        raise SystemExit(__doc__)
