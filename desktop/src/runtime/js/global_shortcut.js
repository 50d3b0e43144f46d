// System-wide shortcuts for the page: window.__UVO__.globalShortcut.
(() => {
  'use strict';
  const uvo = window.__UVO__;
  if (!uvo) return;
  const invoke = uvo.core.invoke;
  const list = (shortcuts) => (Array.isArray(shortcuts) ? shortcuts : [shortcuts]).map(String);
  uvo.globalShortcut = {
    register: (shortcuts) => invoke('plugin:global-shortcut|register', { shortcuts: list(shortcuts) }),
    unregister: (shortcuts) => invoke('plugin:global-shortcut|unregister', { shortcuts: list(shortcuts) }),
    isRegistered: (shortcut) => invoke('plugin:global-shortcut|is_registered', { shortcut: String(shortcut) }),
  };
})();
