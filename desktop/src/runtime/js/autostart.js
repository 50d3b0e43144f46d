// Launch at login for the page: window.__UVO__.autostart.
(() => {
  'use strict';
  const uvo = window.__UVO__;
  if (!uvo) return;
  const invoke = uvo.core.invoke;
  uvo.autostart = {
    enable: () => invoke('plugin:autostart|enable'),
    disable: () => invoke('plugin:autostart|disable'),
    isEnabled: () => invoke('plugin:autostart|is_enabled'),
  };
})();
