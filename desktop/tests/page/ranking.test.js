'use strict';
// The ranking half: identity, username editor, hash copy, tier badge and rank line,
// leaderboard rows, and the launch-at-login switch.

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { startSuite, USER_HASH } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

const PENCIL = '\u270E';
const DEFER = { defer: true };
const identity = (username) => ({ value: { user_hash: USER_HASH, username, team_hash: null, team_name: null } });

async function editorState(s) {
  return s.page.evaluate(() => {
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    const input = document.getElementById('usernameInput');
    return {
      name: shown('username'), editor: shown('usernameEditRow'), prompt: shown('usernamePrompt'),
      error: shown('usernameError') ? document.getElementById('usernameError').textContent : null,
      value: input.value, invalid: input.classList.contains('invalid'),
      focused: document.activeElement === input,
      selected: input.value.substring(input.selectionStart, input.selectionEnd),
    };
  });
}

describe('identity', () => {
  it('shows name and short hash; a user without a name gets the editor with the prompt at once', async () => {
    const cases = [
      ['alice', { name: 'alice', editor: false }],
      ['<b>x</b> & "y"', { name: '<b>x</b> & "y"', editor: false }],
      [null, { name: 'Anonymous', editor: true }],
      ['', { name: 'Anonymous', editor: true }],
      [undefined, { name: 'Anonymous', editor: true }],
    ];
    for (const [username, expected] of cases) {
      const s = await suite.open({ replies: { get_ranking_identity: identity(username) } });
      const label = JSON.stringify(username);
      assert.equal(await s.page.locator('#username').textContent(), expected.name + PENCIL, label);
      assert.equal(await s.page.locator('#username b').count(), 0, label);
      assert.equal(await s.text('#userHash'), USER_HASH.slice(0, 8) + '...', label);
      const state = await editorState(s);
      if (expected.editor) {
        assert.deepEqual(state, { name: false, editor: true, prompt: true, error: null, value: '', invalid: false,
                                  focused: true, selected: '' }, label);
        assert.equal(await s.text('#usernamePrompt'), 'Pick a username to get started');
        await s.page.click('.stats-row'); // a click outside cancels
        assert.deepEqual(await editorState(s).then(({ name, editor, prompt }) => ({ name, editor, prompt })),
                         { name: true, editor: false, prompt: false }, label);
        assert.equal(await s.text('#username'), 'Anonymous' + PENCIL);
      } else {
        assert.equal(state.editor, false, label);
      }
      await s.close();
    }
  });
});

describe('username editor', () => {
  it('validateUsername gives the first message that applies', async () => {
    const s = await suite.open();
    const rows = [
      ['', 'Username is required'], ['ab', 'Min 3 characters'], ['abc', null], ['under_score_9', null],
      ['a'.repeat(20), null], ['a'.repeat(21), 'Max 20 characters'], ['ab-c', 'Only letters, numbers, underscores'],
      ['ab c', 'Only letters, numbers, underscores'], ['\u00e9t\u00e9', 'Only letters, numbers, underscores'],
      ['\u{1F600}', 'Min 3 characters'], ['\u{1F600}\u{1F600}', 'Only letters, numbers, underscores'],
      ['Loading...', 'Only letters, numbers, underscores'],
    ];
    const actual = await s.page.evaluate((texts) => texts.map((t) => validateUsername(t)), rows.map(([t]) => t));
    rows.forEach(([text, message], i) => assert.equal(actual[i] || null, message, JSON.stringify(text)));
    await s.close();
  });

  it('opens on a click of the name with the name selected, checks as the user types, and takes 20 characters', async () => {
    const s = await suite.open();
    await s.page.click('#username');
    let state = await editorState(s);
    assert.deepEqual([state.name, state.editor, state.prompt, state.value, state.selected, state.focused],
                     [false, true, false, 'alice', 'alice', true]);
    const typing = [['ab', 'Min 3 characters'], ['  abc  ', null], ['a-b', 'Only letters, numbers, underscores'],
                    ['   ', 'Username is required'], ['bob_1', null]];
    for (const [text, message] of typing) {
      await s.page.fill('#usernameInput', '');
      await s.page.type('#usernameInput', text);
      state = await editorState(s);
      assert.deepEqual([state.error, state.invalid], [message, message !== null], JSON.stringify(text));
    }
    await s.page.fill('#usernameInput', '');
    await s.page.type('#usernameInput', 'x'.repeat(25));
    assert.equal((await editorState(s)).value.length, 20);
    await s.close();
  });

  it('saves by Enter or the Save button: sends the trimmed name, shows it and "Saved!" for 1,500 ms', async () => {
    for (const how of ['Enter', 'button']) {
      const s = await suite.open({ replies: { set_username: { value: { success: true } } } });
      await s.page.click('#username');
      await s.page.fill('#usernameInput', '  new_name ');
      if (how === 'Enter') await s.page.press('#usernameInput', 'Enter');
      else await s.page.click('#btnSaveUsername');
      await s.flush();
      assert.deepEqual(await s.calls('set_username'),
                       [{ command: 'set_username', args: { userHash: USER_HASH, username: 'new_name' } }], how);
      assert.equal(await s.text('#username'), 'new_name' + PENCIL);
      assert.equal((await editorState(s)).editor, false);
      assert.deepEqual(await s.classes('#usernameFeedback'), ['username-feedback', 'show']);
      await s.runFor(1499);
      assert.deepEqual(await s.classes('#usernameFeedback'), ['username-feedback', 'show']);
      await s.runFor(1);
      assert.deepEqual(await s.classes('#usernameFeedback'), ['username-feedback']);
      await s.close();
    }
  });

  it('keeps the editor open after a failed save and shows the error without a leading "Error:"', async () => {
    const cases = [
      ['Server error: {"error":"Username taken"}', 'Server error: {"error":"Username taken"}'],
      ['Error:   name taken', 'name taken'],
      ['Network error: timed out', 'Network error: timed out'],
    ];
    for (const [error, shown] of cases) {
      const s = await suite.open({ replies: { set_username: { error } } });
      await s.page.click('#username');
      await s.page.fill('#usernameInput', 'bob_1');
      await s.page.press('#usernameInput', 'Enter');
      await s.flush();
      const state = await editorState(s);
      assert.deepEqual([state.editor, state.error], [true, shown]);
      assert.equal(await s.page.locator('#username').textContent(), 'alice' + PENCIL);
      // A failed save may be tried again.
      await s.setReply('set_username', { value: null });
      await s.page.click('#btnSaveUsername');
      await s.flush();
      assert.equal((await s.calls('set_username')).length, 2);
      assert.equal(await s.text('#username'), 'bob_1' + PENCIL);
      await s.close({ consoleErrors: ['Failed to save username: ' + error] });
    }
  });

  it('sends one save at a time', async () => {
    const s = await suite.open({ replies: { set_username: DEFER } });
    await s.page.click('#username');
    await s.page.fill('#usernameInput', 'bob_1');
    await s.page.press('#usernameInput', 'Enter');
    await s.page.press('#usernameInput', 'Enter');
    await s.page.click('#btnSaveUsername');
    assert.equal((await s.calls('set_username')).length, 1);
    await s.settle('set_username', { value: null });
    assert.equal(await s.text('#username'), 'bob_1' + PENCIL);
    await s.page.click('#username');
    await s.page.press('#usernameInput', 'Enter');
    assert.equal((await s.calls('set_username')).length, 2);
    await s.settle('set_username', { value: null });
    await s.close();
  });

  it('cancels without sending on Escape or a click outside, but not on clicks inside', async () => {
    for (const leave of ['Escape', 'outside']) {
      const s = await suite.open();
      await s.page.click('#username');
      await s.page.fill('#usernameInput', 'ab');
      await s.page.click('#usernameInput');
      assert.equal((await editorState(s)).editor, true, 'a click in the input keeps the editor open');
      await s.page.fill('#usernameInput', 'bob_1');
      if (leave === 'Escape') await s.page.press('#usernameInput', 'Escape');
      else await s.page.click('#leaderboard');
      const state = await editorState(s);
      assert.deepEqual([state.editor, state.name, state.error], [false, true, null], leave);
      assert.equal(await s.text('#username'), 'alice' + PENCIL);
      assert.equal((await s.calls('set_username')).length, 0);
      await s.close();
    }
  });

  it('before the identity has loaded: opens with "Loading...", fails validation, then sends nothing', async () => {
    const s = await suite.open({ replies: { get_ranking_identity: DEFER } });
    await s.page.click('#username');
    assert.equal((await editorState(s)).value, 'Loading...');
    await s.page.click('#btnSaveUsername');
    let state = await editorState(s);
    assert.deepEqual([state.error, state.invalid], ['Only letters, numbers, underscores', true]);
    await s.page.fill('#usernameInput', 'bob_1');
    await s.page.press('#usernameInput', 'Enter');
    state = await editorState(s);
    assert.deepEqual([state.editor, state.error], [true, null]);
    assert.equal((await s.calls('set_username')).length, 0);
    await s.close();
  });
});

describe('hash', () => {
  it('copies the full user hash and shows "Copied!" for 1,500 ms, only once the identity is known', async () => {
    const s = await suite.open({ replies: { get_ranking_identity: DEFER } });
    await s.page.click('#userHash');
    assert.deepEqual(await s.classes('#hashFeedback'), ['hash-feedback']);
    await s.settle('get_ranking_identity', identity('alice'));
    await s.page.click('#userHash');
    assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), USER_HASH);
    assert.deepEqual(await s.classes('#hashFeedback'), ['hash-feedback', 'show']);
    await s.runFor(1500);
    assert.deepEqual(await s.classes('#hashFeedback'), ['hash-feedback']);
    await s.close();
  });
});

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
      if (!(await editorState(s)).editor) await s.page.click('#username');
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
