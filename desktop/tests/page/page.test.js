'use strict';
// The page as a whole: served under the host's policy, its start order, its refresh timer,
// its start state and how it behaves when host commands fail.

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { startSuite, dashboard, USER_HASH } = require('./harness');
const { startServer, readPage, NONCE_PLACEHOLDER } = require('./server');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

const DEFER = { defer: true };

describe('serving under the policy', () => {
  it('is one self-contained file: one style element carrying the nonce placeholder, one inline script', () => {
    const text = readPage();
    assert.equal(text.split(NONCE_PLACEHOLDER).length - 1, 1, 'the placeholder occurs once');
    assert.match(text, new RegExp('<style nonce="' + NONCE_PLACEHOLDER.replace(/[{}]/g, '\\$&') + '">'));
    assert.equal((text.match(/<style\b/g) || []).length, 1);
    assert.equal((text.match(/<script\b/g) || []).length, 1);
    assert.doesNotMatch(text, /<(link|img|iframe|object|embed)\b|@import|url\(|\bsrc=/i);
    assert.doesNotMatch(text, /\sstyle=|\son[a-z]+=/i, 'no style or event-handler attributes');
    assert.doesNotMatch(text, /https?:\/\//, 'no address of any other resource');
  });

  it('loads with its style applied, its script admitted and no violation, attribute or request', async () => {
    const s = await suite.open();
    const facts = await s.page.evaluate(() => {
      const all = [...document.querySelectorAll('*')];
      return {
        styled: all.filter((e) => e.hasAttribute('style')).map((e) => e.id || e.className),
        handlers: all.flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name)),
        nonceSet: document.querySelector('style').nonce !== '',
        radius: getComputedStyle(document.querySelector('.panel')).borderRadius,
        scriptRan: window.__fakeBridge.calls.length > 0,
      };
    });
    assert.deepEqual(facts, { styled: [], handlers: [], nonceSet: true, radius: '16px', scriptRan: true });
    await s.close();
  });

  it('reports a violation when the served page breaks the policy (the check above is not vacuous)', async () => {
    const cases = [
      ['a style attribute', (t) => t.replace('<div class="panel">', '<div class="panel" style="color: red">')],
      ['a changed script', (t) => t.replace("'use strict';", "'use strict'; // changed")],
    ];
    for (const [name, transform] of cases) {
      const server = await startServer({ transform });
      const s = await suite.open({ server });
      const violations = await s.violations();
      assert.ok(violations.length > 0 && s.policyMessages.length > 0, name);
      await server.close();
    }
  });
});

describe('start', () => {
  it('asks for autostart first, then the identity, then ranking, leaderboard and dashboard', async () => {
    const s = await suite.open();
    assert.deepEqual(await s.calls(), [
      { command: 'get_autostart_enabled', args: null },
      { command: 'get_ranking_identity', args: null },
      { command: 'get_my_ranking', args: { userHash: USER_HASH } },
      { command: 'get_leaderboard', args: null },
      { command: 'get_dashboard_data', args: null },
    ]);
    assert.deepEqual(await s.page.evaluate(() => Object.keys(window.__fakeBridge.listeners)),
                     ['metrics-updated', 'username-saved']);
    await s.close();
  });

  it('shows its start state until the replies arrive', async () => {
    const s = await suite.open({
      replies: { get_autostart_enabled: DEFER, get_ranking_identity: DEFER, get_dashboard_data: DEFER },
    });
    assert.equal(await s.text('#username'), 'Loading...\u270E');
    assert.equal(await s.text('#userHash'), '...');
    assert.equal(await s.text('#tierBadge'), '\u{1F944} Bronze');
    assert.deepEqual(await s.classes('#tierBadge'), ['tier-badge', 'tier-bronze']);
    assert.equal(await s.text('#rankNumber'), '#\u2014');
    for (const id of ['statTokens', 'statMessages', 'statSessions', 'statTools', 'statCost']) {
      assert.equal(await s.text('#' + id), '\u2014', id);
    }
    assert.equal(await s.page.locator('#activityGrid > *').count(), 0);
    assert.equal(await s.text('#activitySummary'), '');
    assert.equal(await s.text('#leaderboard'), 'Loading leaderboard...');
    assert.deepEqual(await s.classes('[data-range="1h"]'), ['active']);
    for (const id of ['usernameEditRow', 'usernamePrompt', 'usernameError']) {
      assert.equal(await s.visible('#' + id), false, id);
    }
    assert.equal(await s.page.locator('#autostart').isChecked(), false);
    assert.deepEqual(await s.commands(), ['get_autostart_enabled', 'get_ranking_identity']);
    await s.close();
  });

  it('lays out the named user with the editor closed and the cost card as wide as two cards', async () => {
    const s = await suite.open();
    assert.equal(await s.visible('#usernameEditRow'), false);
    assert.equal(await s.visible('#username'), true);
    const card = await s.page.locator('#statTokens').locator('..').boundingBox();
    const cost = await s.page.locator('#statCost').locator('..').boundingBox();
    assert.equal(cost.width, 2 * card.width + 8);
    const regions = await s.page.evaluate(() => [
      getComputedStyle(document.querySelector('.header')).getPropertyValue('app-region'),
      getComputedStyle(document.querySelector('.header .no-drag')).getPropertyValue('app-region'),
    ]);
    assert.deepEqual(regions, ['drag', 'no-drag']);
    await s.close();
  });
});

describe('usage updates', () => {
  it('shows a metrics event that beats the dashboard reply, then the reply that arrives later', async () => {
    const s = await suite.open({ replies: { get_dashboard_data: DEFER } });
    await s.emit('metrics-updated', dashboard({ totalMessages: 5 }));
    assert.equal(await s.text('#statMessages'), '5');
    await s.settle('get_dashboard_data', { value: dashboard({ totalMessages: 7 }) });
    await s.flush();
    assert.equal(await s.text('#statMessages'), '7');
    await s.emit('metrics-updated', { recentSessions: [] }); // no stats: ignored
    assert.equal(await s.text('#statMessages'), '7');
    await s.close();
  });

  it('draws nothing while hidden and shows the last figures that arrived as soon as it is shown', async () => {
    // The web view hides the page with its window; here the document is told so directly.
    const setHidden = (hidden) => s.page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    const s = await suite.open();
    await s.emit('metrics-updated', dashboard({ totalMessages: 5 }));
    const gridBefore = await s.page.evaluate(() => document.getElementById('activityGrid').innerHTML);
    await setHidden(true);
    const today = new Date(await s.page.evaluate(() => Date.now())).toISOString().slice(0, 10);
    await s.emit('metrics-updated', dashboard({ totalMessages: 6 }));
    await s.emit('metrics-updated', dashboard({ totalMessages: 7, hourCounts: { [today + ':9']: 3 } }));
    await s.emit('metrics-updated', { recentSessions: [] }); // no stats: ignored, hidden or not
    assert.equal(await s.text('#statMessages'), '5');
    assert.equal(await s.page.evaluate(() => document.getElementById('activityGrid').innerHTML), gridBefore);
    await setHidden(false);
    assert.equal(await s.text('#statMessages'), '7');
    assert.equal(await s.text('#activitySummary'), '1 active hour today');
    await setHidden(false); // shown again without news: nothing changes
    assert.equal(await s.text('#statMessages'), '7');
    await s.close();
  });
});

describe('refresh timer', () => {
  it('reloads leaderboard, then own ranking, every 120,000 ms', async () => {
    const s = await suite.open();
    const startCalls = (await s.commands()).length;
    await s.runFor(119999);
    assert.equal((await s.commands()).length, startCalls);
    await s.runFor(1);
    assert.deepEqual((await s.commands()).slice(startCalls), ['get_leaderboard', 'get_my_ranking']);
    await s.runFor(120000);
    assert.deepEqual((await s.commands()).slice(startCalls), ['get_leaderboard', 'get_my_ranking',
                                                              'get_leaderboard', 'get_my_ranking']);
    await s.close();
  });

  it('runs from page load, even while the identity is still being read', async () => {
    const s = await suite.open({ replies: { get_ranking_identity: DEFER } });
    await s.runFor(120000);
    assert.deepEqual(await s.commands(), ['get_autostart_enabled', 'get_ranking_identity', 'get_leaderboard']);
    await s.close();
  });
});

describe('failures', () => {
  it('with a failing identity read still shows leaderboard and usage, and never asks for the own ranking', async () => {
    const s = await suite.open({
      replies: {
        get_ranking_identity: { error: 'poisoned lock: another task failed inside' },
        get_leaderboard: { value: [{ username: 'bob', points: 10, games_played: 1 }] },
        get_dashboard_data: { value: dashboard({ totalSessions: 3 }) },
      },
    });
    assert.equal(await s.text('#username'), 'Loading...\u270E');
    assert.equal(await s.text('#userHash'), '...');
    assert.equal(await s.text('.lb-name'), 'bob');
    assert.equal(await s.text('#statSessions'), '3');
    await s.runFor(120000);
    assert.equal((await s.calls('get_my_ranking')).length, 0);
    assert.equal((await s.calls('get_leaderboard')).length, 2);

    await s.page.click('#userHash');
    assert.deepEqual(await s.classes('#hashFeedback'), ['hash-feedback']);
    await s.close({ consoleErrors: ['Failed to load identity: poisoned lock'] });
  });

  it('writes every other failure to the console with its text and shows only the leaderboard one', async () => {
    const s = await suite.open({
      replies: {
        get_autostart_enabled: { error: 'a1' },
        get_my_ranking: { error: 'Network error: refused' },
        get_leaderboard: { error: 'Server error: 503' },
        get_dashboard_data: { error: 'poisoned lock: another task failed inside' },
      },
    });
    assert.equal(await s.text('#leaderboard'), 'Failed to load');
    assert.equal(await s.page.locator('#autostart').isChecked(), false);
    assert.equal(await s.text('#statTokens'), '\u2014');
    assert.equal(await s.text('#tierBadge'), '\u{1F944} Bronze');
    await s.close({
      consoleErrors: ['Failed to load autostart: a1', 'Failed to load ranking: Network error: refused',
                      'Failed to load leaderboard: Server error: 503', 'Failed to load dashboard: poisoned lock'],
    });
  });
});

describe('hide button and website link', () => {
  it('call their commands and ignore both reply and failure', async () => {
    for (const outcome of [{ value: null }, { error: 'Overlay window not found' }]) {
      const s = await suite.open({ replies: { hide_overlay: outcome, open_ranking_website: outcome } });
      const url = s.page.url();
      await s.page.click('#btnHide');
      await s.page.click('#linkFull');
      await s.flush();
      assert.deepEqual((await s.commands()).slice(-2), ['hide_overlay', 'open_ranking_website']);
      assert.equal(s.page.url(), url, 'the link does not navigate');
      await s.close();
    }
  });

  it('shown again after a hide, draws no hover until the pointer moves over the page again', async () => {
    const s = await suite.open();
    const look = () => s.page.locator('#btnHide').evaluate((b) => [getComputedStyle(b).backgroundColor,
                                                                   getComputedStyle(b).color]);
    // Headless Chromium never hides a page; the web view of the real window turns the document
    // hidden and visible again on each hide and show, with no pointer event in between.
    const setVisibility = (state) => s.page.evaluate((v) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    const hovered = ['rgba(255, 255, 255, 0.08)', 'rgb(255, 255, 255)'];
    const plain = ['rgba(0, 0, 0, 0)', 'rgb(136, 136, 136)'];
    const box = await s.page.locator('#btnHide').boundingBox();
    await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    assert.deepEqual(await look(), hovered);
    await s.page.mouse.down();
    await s.page.mouse.up();
    await setVisibility('hidden');
    await setVisibility('visible');
    assert.equal(await s.page.locator('#btnHide').evaluate((b) => b.matches(':hover')), true,
                 'the engine still has the button under its last pointer position');
    assert.deepEqual(await look(), plain);
    await s.page.mouse.move(box.x + 2, box.y + 2);
    assert.deepEqual(await look(), hovered);
    assert.deepEqual((await s.commands()).slice(-1), ['hide_overlay']);
    await s.close();
  });
});
