'use strict';
// Opens the overlay page in Debian's Chromium (never a downloaded browser) with the fake host
// bridge, a paused clock and a chosen time zone, and watches it for policy violations, page
// errors, console errors and network requests. One browser and one page per test file; each
// test case loads the page afresh.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { installFakeBridge } = require('./fake-bridge');
const { startServer } = require('./server');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  throw new Error('playwright-core is missing in ' + __dirname +
                  ': run "npm ci" there (scripts/install-deps.sh does it)');
}

const CHROMIUM = process.env.UVO_CHROMIUM || '/usr/bin/chromium';
const WINDOW = { width: 380, height: 620 };
const DEFAULT_NOW = '2026-12-16T12:00:00Z'; // a Wednesday
const USER_HASH = '3f2a9c1e-7b4d-4e8a-9c0f-5d6e7f8a9b0c';

function emptyStats() {
  return {
    version: 0, lastComputedDate: '', dailyActivity: [], dailyModelTokens: [], modelUsage: {},
    totalSessions: 0, totalMessages: 0, longestSession: null, firstSessionDate: null,
    hourCounts: {}, totalSpeculationTimeSavedMs: 0,
  };
}

function dashboard(stats = {}) {
  return { stats: { ...emptyStats(), ...stats }, recentSessions: [] };
}

function identityReply(username) {
  return { value: { user_hash: USER_HASH, username, team_hash: null, team_name: null, last_synced: null } };
}

function defaultReplies() {
  return {
    get_autostart_enabled: { value: false },
    set_autostart_enabled: { value: null },
    get_ranking_identity: identityReply('alice'),
    get_my_ranking: { value: null },
    get_leaderboard: { value: [] },
    get_dashboard_data: { value: dashboard() },
    set_username: { value: null },
    hide_overlay: { value: null },
    open_ranking_website: { value: null },
  };
}

async function startSuite() {
  if (!fs.existsSync(CHROMIUM)) throw new Error('Chromium not found at ' + CHROMIUM + ' (Debian package chromium)');
  // Chromium writes below HOME (NSS database, crash reports): keep it out of the real home folder.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'uvo-page-home-'));
  const env = {
    ...process.env, HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
  };
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    env,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const server = await startServer();
  // One page serves every test case of the file: starting a page costs far more than loading one.
  // The time zone is set per case through the browser's emulation.
  const context = await browser.newContext({
    viewport: WINDOW, locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'],
  });
  await context.addInitScript(installFakeBridge);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  const setTimezone = (timezoneId) => cdp.send('Emulation.setTimezoneOverride', { timezoneId });
  const entry = { page, session: null };
  page.on('console', (msg) => entry.session && entry.session.onConsole(msg));
  page.on('pageerror', (err) => entry.session && entry.session.pageErrors.push(String(err)));
  page.on('request', (req) => entry.session && entry.session.requests.push(req.url()));
  let caseNumber = 0;

  // Loads the page for one test case. Options: replies (merged over the defaults), now (ISO time
  // of the paused clock), timezoneId, viewport, server (another page server).
  async function open(options = {}) {
    await setTimezone(options.timezoneId || 'UTC');
    const viewport = options.viewport || WINDOW;
    const current = page.viewportSize();
    if (current.width !== viewport.width || current.height !== viewport.height) await page.setViewportSize(viewport);
    const config = { replies: { ...defaultReplies(), ...(options.replies || {}) }, now: options.now || DEFAULT_NOW };
    const address = (options.server || server).url + '?case=' + ++caseNumber;
    // End the previous case's document first, while no session listens: a late load of it (its
    // icon from a server the case has since closed) must not count against this case.
    entry.session = null;
    await page.goto('about:blank');
    const session = {
      page, consoleErrors: [], pageErrors: [], policyMessages: [], requests: [],
      onConsole(msg) {
        const text = msg.text();
        if (/Content Security Policy|Refused to/i.test(text)) this.policyMessages.push(text);
        else if (msg.type() === 'error') this.consoleErrors.push(text);
      },
    };
    entry.session = session;
    await page.goto(address + '#' + encodeURIComponent(JSON.stringify(config)), { waitUntil: 'domcontentloaded' });
    await page.evaluate(() => window.__fakeBridge.nextTask());
    Object.assign(session, helpers(page), {
      setTimezone,
      violations: () => page.evaluate(() => window.__fakeBridge.violations),
      // Checks that the page stayed clean: no policy violation, no page error, no request besides
      // the page itself, and exactly the expected console errors (by prefix, in any order).
      async close({ consoleErrors = [] } = {}) {
        const violations = await session.violations();
        entry.session = null;
        assert.deepEqual(violations, [], 'policy violations');
        assert.deepEqual(session.policyMessages, [], 'policy messages');
        assert.deepEqual(session.pageErrors, [], 'page errors');
        assert.deepEqual(session.requests.filter((u) => u !== address && !u.endsWith('/favicon.ico')), [],
                         'requests besides the page');
        const unmatched = [...session.consoleErrors];
        for (const prefix of consoleErrors) {
          const i = unmatched.findIndex((text) => text.startsWith(prefix));
          assert.ok(i >= 0, `no console error starting with ${prefix}: ${JSON.stringify(session.consoleErrors)}`);
          unmatched.splice(i, 1);
        }
        assert.deepEqual(unmatched, [], 'unexpected console errors');
      },
    });
    return session;
  }

  return {
    browser,
    server,
    open,
    async close() {
      await browser.close();
      await server.close();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

function helpers(page) {
  return {
    calls: (command) => page.evaluate((c) => window.__fakeBridge.calls.filter((x) => !c || x.command === c), command),
    commands: () => page.evaluate(() => window.__fakeBridge.calls.map((c) => c.command)),
    setReply: (command, reply) => page.evaluate(([c, r]) => { window.__fakeBridge.replies[c] = r; }, [command, reply]),
    settle: (command, outcome) => page.evaluate(([c, o]) => window.__fakeBridge.settle(c, o), [command, outcome]),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]),
    runFor: (ms) => page.evaluate((n) => window.__fakeBridge.clock.runFor(n), ms),
    setNow: (iso) => page.evaluate((t) => window.__fakeBridge.clock.set(t), iso),
    // Lets every reply already given run through the page's awaits.
    flush: () => page.evaluate(() => window.__fakeBridge.nextTask()),
    text: (selector) => page.locator(selector).innerText(),
    // The rendered texts of several elements at once, by selector.
    texts: (selectors) => page.evaluate((list) => list.map((sel) => document.querySelector(sel).innerText), selectors),
    visible: (selector) => page.locator(selector).isVisible(),
    classes: (selector) => page.locator(selector).evaluate((e) => [...e.classList]),
    // What the username editor shows: which parts are displayed, the input and its selection.
    editorState: () => page.evaluate(() => {
      const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
      const input = document.getElementById('usernameInput');
      return {
        name: shown('username'), editor: shown('usernameEditRow'), prompt: shown('usernamePrompt'),
        error: shown('usernameError') ? document.getElementById('usernameError').textContent : null,
        value: input.value, invalid: input.classList.contains('invalid'),
        focused: document.activeElement === input,
        selected: input.value.substring(input.selectionStart, input.selectionEnd),
      };
    }),
    tiles: () => page.$$eval('#activityGrid .activity-tile',
                             (tiles) => tiles.map((t) => [Number(t.dataset.level), t.getAttribute('title')])),
  };
}

module.exports = { startSuite, dashboard, emptyStats, defaultReplies, identityReply, USER_HASH, DEFAULT_NOW, WINDOW };
