'use strict';
// Installed into every page document before the page's script runs (an init script). It reads
// the test case from the address fragment: { replies, now }, and provides
//  - a stand-in for the host bridge that records every command call and answers from a table
//    of scripted replies:
//      { value }            resolve with a copy of value
//      { error }            reject with the error text
//      { defer: true }      stay pending until the test settles the call
//      { sequence: [...] }  one reply after another; the last one repeats
//    Commands without a reply reject, so a stray command shows up as a failure;
//  - a paused clock: Date stands at `now` and timers fire only when the test runs the clock;
//  - a record of the policy violations the document reports.

function installFakeBridge() {
  const config = JSON.parse(decodeURIComponent(location.hash.slice(1)) || '{}');
  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const realSetTimeout = window.setTimeout.bind(window);
  // Resolves after the current task and every promise reaction it queued.
  const nextTask = () => new Promise((resolve) => realSetTimeout(resolve, 0));

  // ---- clock ----
  const RealDate = window.Date;
  let now = Date.parse(config.now);
  class PausedDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(now);
      else super(...args);
    }
    static now() { return now; }
  }
  window.Date = PausedDate;

  const timers = new Map();
  let nextTimerId = 1;
  const schedule = (fn, ms, args, repeat) => {
    const id = nextTimerId++;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { id, at: now + delay, fn, args, every: repeat ? Math.max(1, delay) : 0 });
    return id;
  };
  window.setTimeout = (fn, ms, ...args) => schedule(fn, ms, args, false);
  window.setInterval = (fn, ms, ...args) => schedule(fn, ms, args, true);
  window.clearTimeout = (id) => { timers.delete(id); };
  window.clearInterval = (id) => { timers.delete(id); };

  const clock = {
    // Moves the clock forward by ms, firing every timer that falls due on the way, in order.
    async runFor(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const t of timers.values()) {
          if (t.at <= end && (!due || t.at < due.at || (t.at === due.at && t.id < due.id))) due = t;
        }
        if (!due) break;
        now = due.at;
        if (due.every) due.at += due.every;
        else timers.delete(due.id);
        due.fn(...due.args);
        await nextTask();
      }
      now = end;
      await nextTask();
    },
    // Sets the time without firing timers (a jump of the system clock).
    set(iso) { now = Date.parse(iso); },
  };

  // ---- bridge ----
  const state = { replies: config.replies || {}, calls: [], listeners: {}, pending: [], violations: [], clock, nextTask };

  function nextReply(command) {
    const reply = state.replies[command];
    if (reply && Array.isArray(reply.sequence)) {
      return reply.sequence.length > 1 ? reply.sequence.shift() : reply.sequence[0];
    }
    return reply;
  }

  state.invoke = (command, args) => {
    state.calls.push({ command, args: args === undefined ? null : copy(args) });
    const reply = nextReply(command);
    if (!reply) return Promise.reject('unknown command: ' + command);
    if (reply.defer) {
      return new Promise((resolve, reject) => state.pending.push({ command, resolve, reject }));
    }
    if ('error' in reply) return Promise.reject(reply.error);
    return Promise.resolve(copy(reply.value));
  };

  // Settles the oldest pending call of a command with { value } or { error }.
  state.settle = (command, outcome) => {
    const index = state.pending.findIndex((p) => p.command === command);
    if (index < 0) throw new Error('no pending call of ' + command);
    const [call] = state.pending.splice(index, 1);
    if ('error' in outcome) call.reject(outcome.error);
    else call.resolve(copy(outcome.value));
    return nextTask();
  };

  state.emit = (event, payload) => {
    (state.listeners[event] || []).forEach((handler, id) => handler({ event, payload: copy(payload), id }));
    return nextTask();
  };

  window.__UVO__ = {
    core: { invoke: state.invoke },
    event: {
      listen: (event, handler) => {
        (state.listeners[event] = state.listeners[event] || []).push(handler);
        return Promise.resolve(() => {
          state.listeners[event] = state.listeners[event].filter((h) => h !== handler);
        });
      },
    },
  };
  window.__fakeBridge = state;

  document.addEventListener('securitypolicyviolation', (e) => {
    state.violations.push(e.violatedDirective + ' ' + (e.blockedURI || '') + ' ' + (e.sample || ''));
  });
}

module.exports = { installFakeBridge };
