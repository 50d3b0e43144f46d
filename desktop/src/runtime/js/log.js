// Writing to the program's log from the page: window.__UVO__.log.
(() => {
  'use strict';
  const uvo = window.__UVO__;
  if (!uvo) return;
  const invoke = uvo.core.invoke;
  const at = (level) => (message) => invoke('plugin:log|log', { level, message: String(message) });
  uvo.log = { error: at('error'), warn: at('warn'), info: at('info'), debug: at('debug'), trace: at('trace') };
})();
