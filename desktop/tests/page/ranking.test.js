'use strict';
// Tier badge and rank line, leaderboard rows, and the launch-at-login switch.

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { startSuite, identityReply: identity } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

describe('own ranking', () => {
  // Loads the ranking reply into one page and reads badge and rank line after each.
  async function rankingRows(rows) {
    const s = await suite.open();
    const results = [];
    for (const [reply] of rows) {
      await s.setReply('get_my_ranking', 'error' in reply ? reply : { value: reply.value });
      await s.page.evaluate(() => loadMyRanking());
      results.push([(await s.classes('#tierBadge')).join(' '), ...(await s.texts(['#tierBadge', '#rankNumber']))]);
    }
    return { s, results };
  }

  it('picks the tier from the service\'s tier name, else from the weighted score', async () => {
    const rows = [
      [{ value: { tier: { tier: 'Gold' }, metrics: { weighted_score: 1200 } } }, 'gold', '\u{1F3C6} Gold'],
      [{ value: { metrics: { weighted_score: 75 } } }, 'silver', '\u{1FA99} Silver'],
      [{ value: { tier: { tier: 'Bronze' }, metrics: { weighted_score: 5000 } } }, 'bronze', '\u{1F944} Bronze'],
      [{ value: { tier: { tier: 'Diamond' } } }, 'diamond', '\u2B50 Diamond'],
      [{ value: {} }, 'bronze', '\u{1F944} Bronze'],
      [{ value: { tier: { tier: 'Platinum' } } }, 'platinum', '\u{1F48E} Platinum'],
      [{ value: { tier: { tier: 'gold' } } }, 'bronze', '\u{1F944} Bronze'],
      [{ value: { tier: { tier: 'constructor' } } }, 'bronze', '\u{1F944} Bronze'],
      [{ value: { metrics: { weighted_score: 500 } } }, 'platinum', '\u{1F48E} Platinum'],
      [{ value: { metrics: { weighted_score: 999.9 } } }, 'platinum', '\u{1F48E} Platinum'],
      [{ value: { metrics: { weighted_score: 1000 } } }, 'diamond', '\u2B50 Diamond'],
      [{ value: { metrics: { weighted_score: 49.99 } } }, 'bronze', '\u{1F944} Bronze'],
      [{ value: { metrics: { weighted_score: 200 } } }, 'gold', '\u{1F3C6} Gold'],
      [{ value: { metrics: { weighted_score: -5 } } }, 'bronze', '\u{1F944} Bronze'],
      [{ value: { metrics: { weighted_score: '75' } } }, 'bronze', '\u{1F944} Bronze'],
      [{ value: { metrics: {} } }, 'bronze', '\u{1F944} Bronze'],
    ];
    const { s, results } = await rankingRows(rows);
    rows.forEach(([reply, id, text], i) => {
      assert.deepEqual(results[i].slice(0, 2), ['tier-badge tier-' + id, text], JSON.stringify(reply.value));
    });
    await s.close();
  });

  it('writes the rank line from the weighted rank, and keeps it without one', async () => {
    const rows = [
      [{ value: { ranks: { weighted: 7 } } }, '#7 globally'],
      [{ value: { ranks: { weighted: { rank: 3, percentile: 12.5 } } } }, '#3 \u00B7 Top 12.5%'],
      [{ value: { ranks: { weighted: { rank: 4, percentile: 0 } } } }, '#4 globally'],
      [{ value: { ranks: { weighted: 0 } } }, '#4 globally'],
      [{ value: {} }, '#4 globally'],
      [{ value: { ranks: {} } }, '#4 globally'],
      [{ value: { ranks: { weighted: { rank: 0, percentile: 5 } } } }, '#4 globally'], // no usable rank
      [{ value: null }, '#4 globally'],
      [{ error: 'Server error: 404 Not Found' }, '#4 globally'],
      [{ value: { ranks: { weighted: { rank: 1234, percentile: 0.25 } } } }, '#1234 \u00B7 Top 0.25%'],
    ];
    const { s, results } = await rankingRows(rows);
    rows.forEach(([reply, line], i) => assert.equal(results[i][2], line, JSON.stringify(reply)));
    await s.close({ consoleErrors: ['Failed to load ranking: Server error: 404'] });
  });

  it('keeps badge and line on a null reply or a failure', async () => {
    const rows = [
      [{ value: { tier: { tier: 'Gold' }, ranks: { weighted: 9 } } }],
      [{ value: null }],
      [{ error: 'Network error: refused' }],
    ];
    const { s, results } = await rankingRows(rows);
    assert.deepEqual(results, Array(3).fill(['tier-badge tier-gold', '\u{1F3C6} Gold', '#9 globally']));
    await s.close({ consoleErrors: ['Failed to load ranking: Network error: refused'] });
  });
});

describe('user bar layout', () => {
  it('keeps tier and rank on one line each beside a wide name, which is cut and whole in its tooltip', async () => {
    const wide = 'W'.repeat(20);
    const cases = [['alice', false, 'Click to edit'], [wide, true, wide + '\nClick to edit']];
    for (const [username, cut, title] of cases) {
      const s = await suite.open({
        replies: {
          get_ranking_identity: identity(username),
          get_my_ranking: { value: { tier: { tier: 'Gold' }, ranks: { weighted: { rank: 3, percentile: 12.5 } } } },
        },
      });
      const lines = (selector) => s.page.locator(selector).evaluate((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      });
      assert.equal(await s.text('#rankNumber'), '#3 \u00B7 Top 12.5%');
      assert.deepEqual([await lines('#tierBadge'), await lines('#rankNumber')], [1, 1], username);
      assert.equal(await s.page.locator('#username').evaluate((e) => e.scrollWidth > e.clientWidth), cut, username);
      await s.page.hover('#username');
      assert.equal(await s.page.getAttribute('#username', 'title'), title, username);
      await s.close();
    }
  });
});

describe('leaderboard', () => {
  const rowsOf = (s) => s.page.$$eval('#leaderboard .lb-row', (rows) => rows.map((r) => ({
    row: r.className,
    rank: r.querySelector('.lb-rank').className,
    cells: [...r.children].map((c) => c.textContent),
  })));

  it('shows the first 10 rows with positions, medals, names as text and short points', async () => {
    const entries = Array.from({ length: 50 }, (_, i) => ({ username: 'user_' + i, points: 1000 * (50 - i), games_played: 3 }));
    entries[3] = { username: '', points: 999, games_played: 0 };
    entries[4] = { username: '<img src=x> & "q"', points: 0, games_played: 0 };
    entries[5] = { username: null, points: 1500000, games_played: 0 };
    const s = await suite.open({ replies: { get_leaderboard: { value: entries } } });
    const rows = await rowsOf(s);
    assert.equal(rows.length, 10);
    assert.deepEqual(rows.map((r) => r.cells[0]), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
    assert.deepEqual(rows.slice(0, 4).map((r) => r.rank), ['lb-rank gold', 'lb-rank silver', 'lb-rank bronze', 'lb-rank']);
    assert.deepEqual(rows.slice(0, 7).map((r) => r.cells.slice(1)), [
      ['user_0', '50.0K'], ['user_1', '49.0K'], ['user_2', '48.0K'], ['?', '999'],
      ['<img src=x> & "q"', '0'], ['?', '1.5M'], ['user_6', '44.0K'],
    ]);
    assert.equal(await s.page.locator('#leaderboard img').count(), 0);
    await s.close();
  });

  it('marks the rows that carry the name the page shows for the user', async () => {
    const entries = [{ username: 'bob', points: 3 }, { username: 'alice', points: 2 }, { username: 'Alice', points: 1 },
                     { username: '', points: 0 }];
    const cases = [['alice', [false, true, false, false]], [null, [false, false, false, false]]];
    for (const [username, marked] of cases) {
      const s = await suite.open({
        replies: { get_ranking_identity: identity(username), get_leaderboard: { value: entries } },
      });
      assert.deepEqual((await rowsOf(s)).map((r) => r.row === 'lb-row me'), marked, String(username));
      // A new name moves the mark at once.
      if (!(await s.editorState()).editor) await s.page.click('#username');
      await s.page.fill('#usernameInput', 'bob');
      await s.page.press('#usernameInput', 'Enter');
      await s.flush();
      assert.deepEqual((await rowsOf(s)).map((r) => r.row === 'lb-row me'), [true, false, false, false]);
      await s.close();
    }
  });

  it('shows "No entries yet" for an empty or missing list and "Failed to load" on failure, replaced on every tick', async () => {
    const s = await suite.open({
      replies: {
        get_leaderboard: {
          sequence: [{ value: [] }, { value: null }, { error: 'Failed to parse leaderboard response: eof' },
                     { value: [{ username: 'bob', points: 5 }] }, { value: {} }],
        },
      },
    });
    const seen = [await s.text('#leaderboard')];
    for (let i = 0; i < 4; i++) {
      await s.runFor(120000);
      seen.push(await s.text('#leaderboard'));
    }
    assert.deepEqual(seen, ['No entries yet', 'No entries yet', 'Failed to load', '1\nbob\n5', 'No entries yet']);
    await s.close({ consoleErrors: ['Failed to load leaderboard: Failed to parse leaderboard response'] });
  });

  it('escHtml escapes markup characters, keeps quotes and names the nameless "?"', async () => {
    const s = await suite.open();
    const rows = [[['<a href="x">&amp;</a>'], '&lt;a href="x"&gt;&amp;amp;&lt;/a&gt;'], [["it's"], "it's"],
                  [[''], '?'], [[null], '?'], [[undefined], '?'], [[0], '0']];
    const actual = await s.page.evaluate((inputs) => inputs.map((args) => escHtml(...args)), rows.map(([a]) => a));
    rows.forEach(([args, expected], i) => assert.equal(actual[i], expected, JSON.stringify(args)));
    await s.close();
  });
});

describe('launch-at-login switch', () => {
  it('starts from the host\'s state and flips back when the change fails', async () => {
    const cases = [
      { start: true, set: { value: null }, after: false, console: [] },
      { start: true, set: { error: 'autostart: permission denied' }, after: true, console: ['Failed to toggle autostart: autostart: permission denied'] },
      { start: false, set: { error: 'x' }, after: false, console: ['Failed to toggle autostart: x'] },
      { start: false, set: { value: null }, after: true, console: [] },
    ];
    for (const c of cases) {
      const s = await suite.open({ replies: { get_autostart_enabled: { value: c.start }, set_autostart_enabled: c.set } });
      const box = s.page.locator('#autostart');
      assert.equal(await box.isChecked(), c.start);
      await s.page.click('.switch');
      await s.flush();
      assert.deepEqual((await s.calls('set_autostart_enabled')).map((x) => x.args), [{ enabled: !c.start }]);
      assert.equal(await box.isChecked(), c.after, JSON.stringify(c));
      await s.close({ consoleErrors: c.console });
    }
  });
});
