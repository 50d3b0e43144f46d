'use strict';
// Identity, the username editor and the hash copy.

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { startSuite, identityReply: identity, USER_HASH } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

const PENCIL = '\u270E';
const DEFER = { defer: true };
const saveButton = (s) => s.page.locator('#btnSaveUsername').evaluate((b) => ({ text: b.textContent, disabled: b.disabled }));
// A feedback line fades by its text colour (an opacity fade can stay on screen in WebKitGTK).
const fadedOut = (s, selector) => s.page.waitForFunction(
  (sel) => getComputedStyle(document.querySelector(sel)).color === 'rgba(0, 0, 0, 0)', selector, { timeout: 2000 });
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
      const state = await s.editorState();
      if (expected.editor) {
        assert.deepEqual(state, { name: false, editor: true, prompt: true, error: null, value: '', invalid: false,
                                  focused: true, selected: '' }, label);
        assert.equal(await s.text('#usernamePrompt'), 'Pick a username to get started');
        await s.page.click('.stats-row'); // a click outside cancels
        assert.deepEqual(await s.editorState().then(({ name, editor, prompt }) => ({ name, editor, prompt })),
                         { name: true, editor: false, prompt: false }, label);
        assert.equal(await s.text('#username'), 'Anonymous' + PENCIL);
      } else {
        assert.equal(state.editor, false, label);
      }
      await s.close();
    }
  });
});

describe('a name saved by an earlier page of the window', () => {
  // The host announces every save that succeeded; a page built while the save ran read the old name.
  it('shows once the save succeeds; the editor opened for a new user closes unless the user has typed', async () => {
    const cases = [
      { label: 'named user', username: 'alice', typed: null, after: { name: true, editor: false, value: '' } },
      { label: 'new user, editor untouched', username: null, typed: null, after: { name: true, editor: false, value: '' } },
      { label: 'new user typing', username: null, typed: 'bo', after: { name: false, editor: true, value: 'bo' } },
      { label: 'named user editing', username: 'alice', typed: 'carol_3', after: { name: false, editor: true, value: 'carol_3' } },
    ];
    for (const c of cases) {
      const s = await suite.open({ replies: { get_ranking_identity: identity(c.username) } });
      if (c.typed !== null) {
        if (c.username !== null) await s.page.click('#username');
        await s.page.fill('#usernameInput', c.typed);
      }
      await s.emit('username-saved', 42); // not a name: ignored
      assert.equal(await s.page.locator('#username').textContent(), (c.username || 'Anonymous') + PENCIL, c.label);
      await s.emit('username-saved', 'renamed_two');
      assert.equal(await s.page.locator('#username').textContent(), 'renamed_two' + PENCIL, c.label);
      const state = await s.editorState();
      assert.deepEqual({ name: state.name, editor: state.editor, value: state.value }, c.after, c.label);
      assert.equal((await s.calls('set_username')).length, 0, c.label);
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
    let state = await s.editorState();
    assert.deepEqual([state.name, state.editor, state.prompt, state.value, state.selected, state.focused],
                     [false, true, false, 'alice', 'alice', true]);
    const typing = [['ab', 'Min 3 characters'], ['  abc  ', null], ['a-b', 'Only letters, numbers, underscores'],
                    ['   ', 'Username is required'], ['bob_1', null]];
    for (const [text, message] of typing) {
      await s.page.fill('#usernameInput', '');
      await s.page.type('#usernameInput', text);
      state = await s.editorState();
      assert.deepEqual([state.error, state.invalid], [message, message !== null], JSON.stringify(text));
    }
    await s.page.fill('#usernameInput', '');
    await s.page.type('#usernameInput', 'x'.repeat(25));
    assert.equal((await s.editorState()).value.length, 20);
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
      assert.equal((await s.editorState()).editor, false);
      assert.deepEqual(await s.classes('#usernameFeedback'), ['username-feedback', 'show']);
      await s.runFor(1499);
      assert.deepEqual(await s.classes('#usernameFeedback'), ['username-feedback', 'show']);
      await s.runFor(1);
      assert.deepEqual(await s.classes('#usernameFeedback'), ['username-feedback']);
      await fadedOut(s, '#usernameFeedback');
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
      const state = await s.editorState();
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

  it('shows a long error whole in three scrolling lines, leaving the rest of the widget where it was', async () => {
    const page502 = 'Server error: <!DOCTYPE html><html><head><title>502 Bad Gateway</title><style>' +
      '.frame { margin: 0 auto; padding: 24px 32px; font-family: system-ui; }'.repeat(80) + '</style></head></html>';
    const where = (s) => s.page.evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      const error = document.getElementById('usernameError');
      return {
        errorHeight: Math.round(box('#usernameError').height), scrolls: error.scrollHeight > error.clientHeight,
        statsTop: Math.round(box('.stats-row').top), linkBottom: Math.round(box('#linkFull').bottom),
      };
    });
    const s = await suite.open();
    for (const [error, lines] of [['Network error: timed out', 1], [page502, 3]]) {
      await s.setReply('set_username', { error });
      await s.page.click('#username');
      await s.page.fill('#usernameInput', 'bob_1');
      const before = await where(s);
      await s.page.press('#usernameInput', 'Enter');
      await s.flush();
      assert.equal((await s.editorState()).error, error, 'the text is kept whole');
      const now = await where(s);
      assert.equal(now.errorHeight, 13 * lines, error.slice(0, 20));
      assert.equal(now.scrolls, lines > 1, error.slice(0, 20));
      assert.ok(now.statsTop - before.statsTop <= 13 * lines + 2, JSON.stringify([before, now]));
      assert.ok(now.linkBottom <= (await s.page.viewportSize()).height, 'the footer stays in the window');
      await s.page.keyboard.press('Escape');
    }
    await s.close({ consoleErrors: ['Failed to save username: Network error', 'Failed to save username: Server error'] });
  });

  it('sends one save at a time, the Save button saying so meanwhile', async () => {
    const s = await suite.open({ replies: { set_username: DEFER } });
    await s.page.click('#username');
    assert.deepEqual(await saveButton(s), { text: 'Save', disabled: false });
    await s.page.fill('#usernameInput', 'bob_1');
    await s.page.press('#usernameInput', 'Enter');
    assert.deepEqual(await saveButton(s), { text: 'Saving\u2026', disabled: true });
    await s.page.press('#usernameInput', 'Enter');
    await s.page.click('#btnSaveUsername', { force: true });
    assert.equal((await s.calls('set_username')).length, 1);
    await s.settle('set_username', { value: null });
    assert.equal(await s.text('#username'), 'bob_1' + PENCIL);
    assert.deepEqual(await saveButton(s), { text: 'Save', disabled: false });
    await s.page.click('#username');
    await s.page.press('#usernameInput', 'Enter');
    assert.equal((await s.calls('set_username')).length, 2);
    await s.settle('set_username', { value: null });
    await s.close();
  });

  it('after the editor was left during a save: a late failure goes to the console only, a late success applies', async () => {
    const cases = [
      ['outside', { error: 'Network error: timed out' }], ['Escape', { error: 'Server error: busy' }],
      ['outside', { value: null }], ['Escape', { value: { success: true } }],
    ];
    for (const [leave, outcome] of cases) {
      const label = leave + ' ' + JSON.stringify(outcome);
      const s = await suite.open({ replies: { set_username: DEFER } });
      await s.page.click('#username');
      await s.page.fill('#usernameInput', 'bob_1');
      await s.page.press('#usernameInput', 'Enter');
      if (leave === 'Escape') await s.page.keyboard.press('Escape');
      else await s.page.click('#leaderboard');
      assert.deepEqual(await s.editorState().then(({ name, editor }) => ({ name, editor })), { name: true, editor: false }, label);
      await s.settle('set_username', outcome);
      const state = await s.editorState();
      assert.deepEqual([state.name, state.editor, state.error], [true, false, null], label);
      assert.deepEqual(await saveButton(s), { text: 'Save', disabled: false }, label);
      if ('error' in outcome) {
        assert.equal(await s.text('#username'), 'alice' + PENCIL, label);
        assert.deepEqual(await s.classes('#usernameFeedback'), ['username-feedback'], label);
        // Opened again, the editor starts clean.
        await s.page.click('#username');
        assert.deepEqual([(await s.editorState()).error, (await s.editorState()).value], [null, 'alice'], label);
        await s.close({ consoleErrors: ['Failed to save username: ' + outcome.error] });
      } else {
        assert.equal(await s.text('#username'), 'bob_1' + PENCIL, label);
        assert.deepEqual(await s.classes('#usernameFeedback'), ['username-feedback', 'show'], label);
        await s.close();
      }
    }
  });

  it('a late reply leaves an editor opened again alone: it says the earlier save still runs, then saves', async () => {
    const note = (s) => s.page.locator('#usernameNote').evaluate((e) => (e.checkVisibility() ? e.textContent : null));
    const cases = [
      [{ value: null }, { name: 'first_a', saved: true }],
      [{ error: 'Network error: timed out' }, { name: 'alice', saved: false }],
    ];
    for (const [outcome, expected] of cases) {
      const label = JSON.stringify(outcome);
      const s = await suite.open({ replies: { set_username: DEFER } });
      await s.page.click('#username');
      await s.page.fill('#usernameInput', 'first_a');
      await s.page.press('#usernameInput', 'Enter');
      await s.page.keyboard.press('Escape');
      await s.page.keyboard.press('Enter'); // on the name, which has the focus again
      assert.deepEqual(await saveButton(s), { text: 'Save', disabled: true }, label);
      assert.equal(await note(s), 'Previous save still running\u2026', label);
      await s.page.fill('#usernameInput', 'second_b');
      await s.page.press('#usernameInput', 'Enter');
      assert.equal((await s.calls('set_username')).length, 1, label);

      await s.settle('set_username', outcome);
      const state = await s.editorState();
      assert.deepEqual([state.editor, state.value, state.error], [true, 'second_b', null], label);
      assert.deepEqual([await saveButton(s), await note(s)], [{ text: 'Save', disabled: false }, null], label);
      assert.equal(await s.page.locator('#username').textContent(), expected.name + PENCIL, label);
      assert.equal((await s.classes('#usernameFeedback')).includes('show'), expected.saved, label);

      await s.setReply('set_username', { value: null });
      await s.page.press('#usernameInput', 'Enter');
      await s.flush();
      assert.deepEqual((await s.calls('set_username')).map((c) => c.args.username), ['first_a', 'second_b'], label);
      assert.deepEqual([(await s.editorState()).editor, await s.text('#username')], [false, 'second_b' + PENCIL], label);
      await s.close({ consoleErrors: 'error' in outcome ? ['Failed to save username: ' + outcome.error] : [] });
    }
  });

  it('cancels without sending on Escape or a click outside, but not on clicks inside', async () => {
    for (const leave of ['Escape', 'outside']) {
      const s = await suite.open();
      await s.page.click('#username');
      await s.page.fill('#usernameInput', 'ab');
      await s.page.click('#usernameInput');
      assert.equal((await s.editorState()).editor, true, 'a click in the input keeps the editor open');
      await s.page.fill('#usernameInput', 'bob_1');
      if (leave === 'Escape') await s.page.press('#usernameInput', 'Escape');
      else await s.page.click('#leaderboard');
      const state = await s.editorState();
      assert.deepEqual([state.editor, state.name, state.error], [false, true, null], leave);
      assert.equal(await s.text('#username'), 'alice' + PENCIL);
      assert.equal((await s.calls('set_username')).length, 0);
      await s.close();
    }
  });

  it('before the identity has loaded: opens with "Loading...", fails validation, then sends nothing', async () => {
    const s = await suite.open({ replies: { get_ranking_identity: DEFER } });
    await s.page.click('#username');
    assert.equal((await s.editorState()).value, 'Loading...');
    await s.page.click('#btnSaveUsername');
    let state = await s.editorState();
    assert.deepEqual([state.error, state.invalid], ['Only letters, numbers, underscores', true]);
    await s.page.fill('#usernameInput', 'bob_1');
    await s.page.press('#usernameInput', 'Enter');
    state = await s.editorState();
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
    await fadedOut(s, '#hashFeedback');
    await s.close();
  });
});

describe('keyboard', () => {
  const focused = (s) => s.page.evaluate(() => {
    const e = document.activeElement;
    return e === document.body || !e ? null : e.id || e.dataset.range;
  });
  const outline = (s, selector) => s.page.locator(selector).evaluate((e) => getComputedStyle(e).outlineStyle);

  it('Tab reaches the switch, the hide button, the name, the hash, the ranges and the link, each with a focus ring', async () => {
    const s = await suite.open();
    const order = [];
    for (let i = 0; i < 8; i++) {
      await s.page.keyboard.press('Tab');
      order.push(await focused(s));
      const ringOn = order.at(-1) === 'autostart' ? '.slider' : ':focus';
      assert.equal(await outline(s, ringOn), 'solid', order.at(-1));
    }
    assert.deepEqual(order, ['autostart', 'btnHide', 'username', 'userHash', '1h', '1d', '1w', 'linkFull']);
    // Space flips the focused switch; a click does it without a focus ring.
    await s.page.focus('#autostart');
    await s.page.keyboard.press('Shift+Tab');
    await s.page.keyboard.press('Tab');
    await s.page.keyboard.press(' ');
    assert.deepEqual((await s.calls('set_autostart_enabled')).map((c) => c.args), [{ enabled: true }]);
    await s.page.click('.switch');
    assert.equal(await outline(s, '.slider'), 'none');
    assert.deepEqual((await s.calls('set_autostart_enabled')).map((c) => c.args), [{ enabled: true }, { enabled: false }]);
    await s.close();
  });

  it('Tab goes round inside the page: the link leads to the switch, Shift+Tab back, editor open or not', async () => {
    for (const editor of [false, true]) {
      const s = await suite.open();
      if (editor) await s.page.click('#username');
      await s.page.focus('#linkFull');
      await s.page.keyboard.press('Tab');
      assert.equal(await focused(s), 'autostart', 'editor ' + editor);
      await s.page.keyboard.press('Shift+Tab');
      assert.equal(await focused(s), 'linkFull', 'editor ' + editor);
      await s.page.keyboard.press('Shift+Tab');
      assert.equal(await focused(s), '1w', 'editor ' + editor);
      await s.close();
    }
  });

  it('Enter or Space on the name opens the editor; Escape from any of its controls closes it and returns to the name', async () => {
    for (const key of ['Enter', ' ']) {
      for (const escapeFrom of ['usernameInput', 'btnSaveUsername']) {
        const label = JSON.stringify(key) + ' ' + escapeFrom;
        const s = await suite.open();
        await s.page.focus('#username');
        await s.page.keyboard.press(key);
        const state = await s.editorState();
        assert.deepEqual([state.editor, state.focused, state.value, state.selected], [true, true, 'alice', 'alice'], label);
        if (escapeFrom === 'btnSaveUsername') await s.page.keyboard.press('Tab');
        assert.equal(await focused(s), escapeFrom, label);
        await s.page.keyboard.press('Escape');
        assert.deepEqual(await s.editorState().then(({ name, editor }) => ({ name, editor })), { name: true, editor: false }, label);
        assert.equal(await focused(s), 'username', label);
        assert.equal((await s.calls('set_username')).length, 0, label);
        await s.close();
      }
    }
  });

  it('Enter or Space on the hash copies the full user hash', async () => {
    for (const key of ['Enter', ' ']) {
      const s = await suite.open();
      await s.page.evaluate(() => navigator.clipboard.writeText(''));
      await s.page.focus('#userHash');
      await s.page.keyboard.press(key);
      assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), USER_HASH, JSON.stringify(key));
      assert.deepEqual(await s.classes('#hashFeedback'), ['hash-feedback', 'show'], JSON.stringify(key));
      await s.close();
    }
  });
});
