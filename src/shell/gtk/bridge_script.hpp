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
  const invoke = (cmd, args) => {
    try {
      return post({ t: token, cmd: String(cmd), args: args === undefined ? {} : args }).then((r) => {
        if (r && r.ok) return r.value;
        throw r ? r.error : 'No reply from the host';
      });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  };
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
    value: Object.freeze({ invoke, listen, _emit: emit }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

}  // namespace zent
