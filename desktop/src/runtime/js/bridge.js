// The host bridge, injected before any script of the page runs: window.__UVO__ with
// core.invoke(command, args) and event.listen(event, handler). Calls travel as JSON text to the
// host's "uvo" message handler, whose reply is {"ok":true,"value":…} or {"ok":false,"error":"…"}.
(() => {
  'use strict';
  if (window.__UVO__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.uvo;
  if (!channel) return;
  // Taken now, so page code that later replaces these cannot intercept the bridge.
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function invoke(command, args) {
    let message;
    try {
      message = stringify({ cmd: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then((reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  const callbacks = new Map();

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler must be a function');
    const name = String(event);
    return invoke('plugin:event|listen', { event: name }).then((id) => {
      callbacks.set(id, handler);
      return () => {
        callbacks.delete(id);
        return invoke('plugin:event|unlisten', { event: name, eventId: id });
      };
    });
  }

  // The host calls this for each event a listener of this page registered for.
  function deliver(id, event, payloadText) {
    const handler = callbacks.get(id);
    if (!handler) return;
    let payload;
    try {
      payload = parse(payloadText);
    } catch (error) {
      payload = payloadText;
    }
    handler({ event, payload, id });
  }
  Object.defineProperty(window, '__UVO_DELIVER__', { value: deliver, writable: false, configurable: false });

  const bridge = {
    core: { invoke },
    event: {
      listen,
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
      emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
    },
  };
  Object.defineProperty(window, '__UVO__', { value: bridge, writable: false, configurable: false });

  // Web views here ignore CSS app-region, so a primary-button press inside an element of class
  // "drag-region" that is not inside one of class "no-drag" moves the window.
  document.addEventListener(
    'mousedown',
    (e) => {
      if (e.button !== 0 || e.detail > 1) return;
      const target = e.target instanceof Element ? e.target : null;
      if (!target || !target.closest('.drag-region') || target.closest('.no-drag')) return;
      invoke('plugin:window|start_dragging').catch(() => {});
    },
    true,
  );
})();
