// Defines window.__KAVELO__ in pages of the program's own scheme, before their scripts run.
// Prepended by qwebchannel.js; the shell substitutes the two placeholders below.
(function () {
  'use strict';
  if (location.protocol !== 'kavelo-app:' || window.__KAVELO__) return;

  const label = __KAVELO_LABEL__;
  const config = __KAVELO_CONFIG__;
  const pending = new Map();
  const listeners = new Map();
  const waiting = [];
  let bridge = null;
  let nextId = 1;

  function withBridge(action) {
    if (bridge) action(bridge);
    else waiting.push(action);
  }

  function parse(text) {
    try {
      return JSON.parse(text);
    } catch (error) {
      return null;
    }
  }

  function serialise(value) {
    const text = JSON.stringify(value === undefined ? null : value);
    return text === undefined ? 'null' : text;
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.kavelo;
    bridge.replied.connect(function (id, ok, json) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(parse(json));
      else call.reject(String(parse(json)));
    });
    bridge.delivered.connect(function (name, json) {
      const handlers = listeners.get(name);
      if (!handlers) return;
      const payload = parse(json);
      for (const handler of Array.from(handlers)) {
        try {
          handler(payload);
        } catch (error) {
          console.error('[Kavelo] event handler for ' + name + ' failed', error);
        }
      }
    });
    for (const action of waiting.splice(0)) action(bridge);
  });

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      withBridge(function (b) {
        b.invoke(id, String(command), serialise(args === undefined ? {} : args));
      });
    });
  }

  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('listen: handler moet een functie zijn');
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = function (payload) { handler(payload); };
    listeners.get(name).add(entry);
    return Promise.resolve(function unlisten() {
      const handlers = listeners.get(name);
      if (handlers) handlers.delete(entry);
    });
  }

  Object.defineProperty(window, '__KAVELO__', {
    value: Object.freeze({
      label: label,
      config: config,
      invoke: invoke,
      listen: listen,
      emit: function (event, payload) {
        return invoke('shell:emit', { event: String(event), payload: payload === undefined ? null : payload })
          .then(function () {});
      },
      emitTo: function (target, event, payload) {
        return invoke('shell:emit_to', {
          label: String(target), event: String(event), payload: payload === undefined ? null : payload,
        }).then(function () {});
      },
    }),
    enumerable: true,
  });
})();
