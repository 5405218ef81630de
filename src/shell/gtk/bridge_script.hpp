#pragma once
// The script injected at document start into the top frame: defines window.__ZENT__.
#include <string>

namespace zent {

// handler: the script message handler's name; token: the per-run secret that marks
// calls coming from this script.
inline std::string bridge_script(const std::string& handler, const std::string& token) {
    // The message is a plain object: the page pays only for the structured clone, and the
    // host reads it without a JSON round trip.
    return R"JS((() => {
  if (window.__ZENT__ || window !== window.top) return;
  const port = window.webkit.messageHandlers[")JS" +
           handler + R"JS("];
  const post = port.postMessage.bind(port);
  const token = ")JS" +
           token + R"JS(";
  const listeners = new Map();
  // Arguments leave the page as plain data. What structured cloning chokes on (a Symbol,
  // a throwing getter, deep nesting) or pays for per hole (a sparse array) is refused
  // here, so every call settles with a clear error instead of never.
  const MAX_DEPTH = 64;
  const plain = (value, where, depth) => {
    const type = typeof value;
    if (value === null || type === 'string' || type === 'boolean' || type === 'number' || type === 'undefined') return value;
    const name = where || 'args';
    if (type !== 'object') throw new TypeError(`${name} is ${type === 'symbol' ? 'a Symbol' : `a ${type}`}, which cannot be sent to the host`);
    if (depth >= MAX_DEPTH) throw new TypeError(`${name} is nested more than ${MAX_DEPTH} levels deep`);
    const keys = Object.keys(value);
    if (Array.isArray(value)) {
      if (keys.length < value.length) throw new TypeError(`${name} is a sparse array`);
      const out = new Array(value.length);
      for (let i = 0; i < value.length; i++) out[i] = plain(read(value, i, `${name}[${i}]`), `${name}[${i}]`, depth + 1);
      return out;
    }
    const out = {};
    for (const key of keys) {
      const path = where ? `${where}.${key}` : key;
      if (!key.isWellFormed() || key.includes('\0')) throw new TypeError(`${name} has a key that is not a plain name`);
      const item = plain(read(value, key, path), path, depth + 1);
      if (item !== undefined) out[key] = item;
    }
    return out;
  };
  const read = (object, key, path) => {
    try {
      return object[key];
    } catch (e) {
      throw new TypeError(`${path} could not be read: ${e && e.message ? e.message : e}`);
    }
  };
  // A reply's long texts come apart, fetched once each from the app's own scheme, as the
  // exact UTF-8 the host read (a leading BOM included). Taken now, before page code runs.
  const fetchText = window.fetch.bind(window);
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  const unreadable = 'The reply could not be read from the host';
  const body = (url) =>
    fetchText(url).then(
      (response) => {
        if (!response.ok) throw unreadable;
        return response.arrayBuffer().then((bytes) => decoder.decode(bytes));
      },
      () => {
        throw unreadable;
      },
    );
  // A failure settles as { error, code }: the host's exact text and its stable code.
  const failure = (r) => (r ? { error: r.error, code: r.code || 'failed' } : { error: 'No reply from the host', code: 'failed' });
  const settle = (r) => {
    if (!r || !r.ok) throw failure(r);
    if ('body' in r) return body(r.body);
    if (!('json' in r)) return r.value;
    const value = JSON.parse(r.json);
    if (!('bodies' in r)) return value;
    const urls = JSON.parse(r.bodies);
    return Promise.all(Object.keys(urls).map((key) => body(urls[key]).then((text) => { value[key] = text; }))).then(() => value);
  };
  // Rejects with { error, code } when the host answers with a failure, else with a text.
  const invokeCoded = (cmd, args) => {
    try {
      const name = String(cmd);
      return post({ t: token, cmd: name, args: args === undefined ? {} : plain(args, '', 0) }).then(settle);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  };
  // Rejects with the error text alone.
  const invoke = (cmd, args) =>
    invokeCoded(cmd, args).catch((e) => {
      throw e !== null && typeof e === 'object' && 'error' in e ? e.error : e;
    });
  const listen = (event, handler) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (e) => handler(e);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  };
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__ZENT__', {
    value: Object.freeze({ invoke, invokeCoded, listen, _emit: emit }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

}  // namespace zent
