'use strict';
// The activity grid in its three ranges, with a paused clock and a chosen time zone.

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { startSuite, dashboard, WINDOW } = require('./harness');

let suite;
let view; // one loaded page draws the cases of render()
before(async () => { suite = await startSuite(); });
after(async () => {
  if (view) await view.close();
  await suite.close();
});

const NOON = '2026-12-16T12:00:00Z'; // a Wednesday
const blank = (n) => Array.from({ length: n }, () => [0, null]);
const day = (date, messageCount) => ({ date, messageCount, sessionCount: 1, toolCallCount: 0 });

// Sets the clock and window, sends the statistics, clicks the range and returns tiles and summary.
async function render({ range = '1h', stats = {}, now = NOON, timezoneId = 'UTC', viewport = WINDOW }) {
  if (!view) view = await suite.open();
  const s = view;
  await s.setTimezone(timezoneId);
  await s.page.setViewportSize(viewport);
  await s.setNow(now);
  await s.emit('metrics-updated', dashboard(stats));
  await s.page.click(`[data-range="${range}"]`);
  return { tiles: await s.tiles(), summary: await s.text('#activitySummary') };
}

describe('hour range', () => {
  it('counts today\'s UTC hours (and hour-only keys), skipping other dates and unreadable hours', async () => {
    const cases = [
      {
        name: 'one active hour',
        now: NOON, stats: { hourCounts: { '2026-12-16:13': 5 } },
        expect: { 13: [1, '1 PM: 5 msgs'], 0: [0, '12 AM: 0 msgs'], 12: [0, '12 PM: 0 msgs'], 23: [0, '11 PM: 0 msgs'] },
        summary: '1 active hour today',
      },
      {
        name: 'mixed keys',
        now: NOON,
        stats: { hourCounts: { '2026-12-16:9': 2, '9': 3, '2026-12-15:9': 50, '2026-12-16:x': 4,
                               '2026-12-16:24': 7, '2026-12-16:0': 1, 'bad': 9 } },
        expect: { 9: [2, '9 AM: 5 msgs'], 0: [1, '12 AM: 1 msgs'] },
        summary: '2 active hours today',
      },
      {
        name: 'today is the UTC date, whatever the local one',
        now: '2026-12-16T20:00:00Z', timezoneId: 'Asia/Tokyo',
        stats: { hourCounts: { '2026-12-16:19': 1, '2026-12-17:4': 8 } },
        expect: { 19: [1, '7 PM: 1 msgs'], 4: [0, '4 AM: 0 msgs'] },
        summary: '1 active hour today',
      },
      { name: 'nothing', now: NOON, stats: {}, expect: { 5: [0, '5 AM: 0 msgs'] }, summary: '0 active hours today' },
    ];
    for (const c of cases) {
      const view = await render(c);
      assert.equal(view.tiles.length, 24, c.name);
      for (const [hour, tile] of Object.entries(c.expect)) assert.deepEqual(view.tiles[hour], tile, `${c.name}: hour ${hour}`);
      const active = view.tiles.filter(([level]) => level > 0).length;
      assert.equal(active, Object.values(c.expect).filter(([level]) => level > 0).length, c.name);
      assert.equal(view.summary, c.summary, c.name);
    }
  });

  it('lays the 24 hours out in 6 columns of 4, column by column', async () => {
    const s = await suite.open();
    const boxes = await s.page.$$eval('.activity-tile', (tiles) => tiles.map((t) => {
      const r = t.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height];
    }));
    assert.equal(new Set(boxes.map((b) => b[0])).size, 6);
    assert.equal(new Set(boxes.map((b) => b[1])).size, 4);
    assert.equal(boxes[1][0], boxes[0][0]); // hour 1 below hour 0
    assert.equal(boxes[4][1], boxes[0][1]); // hour 4 starts the second column
    assert.equal(boxes[4][0] - boxes[0][0], 12);
    assert.deepEqual(boxes[0].slice(2), [10, 10]);
    await s.close();
  });
});

describe('day range', () => {
  it('shows 30 days without activity, trimmed to the columns that fit and padded to whole columns', async () => {
    const cases = [
      { width: 380, tiles: 32, pad: 2, first: 'Tue, Nov 17: 0 msgs' }, // 29 columns fit: all 30 days
      { width: 120, tiles: 28, pad: 0, first: 'Thu, Nov 19: 0 msgs' }, // 7 columns
      { width: 110, tiles: 24, pad: 0, first: 'Mon, Nov 23: 0 msgs' }, // 6 columns
    ];
    for (const c of cases) {
      const view = await render({ range: '1d', now: NOON, viewport: { width: c.width, height: 620 } });
      assert.equal(view.tiles.length, c.tiles, `width ${c.width}`);
      assert.deepEqual(view.tiles.slice(0, c.pad), blank(c.pad));
      assert.deepEqual(view.tiles[c.pad], [0, c.first]);
      assert.deepEqual(view.tiles.at(-1), [0, 'Wed, Dec 16: 0 msgs']);
      assert.equal(view.summary, '0 active days');
    }
  });

  it('reaches back to the first active day, keyed by UTC date and labelled by local date', async () => {
    const cases = [
      {
        name: 'first day yesterday, now noon UTC: three days',
        now: NOON, dailyActivity: [day('2026-12-15', 4)],
        tiles: [...blank(1), [0, 'Mon, Dec 14: 0 msgs'], [1, 'Tue, Dec 15: 4 msgs'], [0, 'Wed, Dec 16: 0 msgs']],
        summary: '1 active day',
      },
      {
        name: 'first day yesterday, now midnight UTC: two days',
        now: '2026-12-16T00:00:00Z', dailyActivity: [day('2026-12-15', 4)],
        tiles: [...blank(2), [1, 'Tue, Dec 15: 4 msgs'], [0, 'Wed, Dec 16: 0 msgs']],
        summary: '1 active day',
      },
      {
        name: 'late evening in New York is the next UTC day',
        now: '2026-12-17T03:00:00Z', timezoneId: 'America/New_York', dailyActivity: [day('2026-12-17', 3)],
        tiles: [...blank(2), [0, 'Tue, Dec 15: 0 msgs'], [1, 'Wed, Dec 16: 3 msgs']],
        summary: '1 active day',
      },
      {
        name: 'a later entry for the same date wins',
        now: NOON, dailyActivity: [day('2026-12-16', 2), day('2026-12-16', 9)],
        tiles: [...blank(2), [0, 'Tue, Dec 15: 0 msgs'], [1, 'Wed, Dec 16: 9 msgs']],
        summary: '1 active day',
      },
      {
        name: 'levels by quartile',
        now: NOON,
        dailyActivity: [day('2026-12-13', 1), day('2026-12-14', 2), day('2026-12-15', 3), day('2026-12-16', 4)],
        tiles: [...blank(3), [0, 'Sat, Dec 12: 0 msgs'], [1, 'Sun, Dec 13: 1 msgs'], [1, 'Mon, Dec 14: 2 msgs'],
                [2, 'Tue, Dec 15: 3 msgs'], [3, 'Wed, Dec 16: 4 msgs']],
        summary: '4 active days',
      },
      { name: 'unreadable first date', now: NOON, dailyActivity: [day('garbage', 3)], tiles: [], summary: '0 active days' },
      {
        name: 'unreadable smallest date',
        now: NOON, dailyActivity: [day('2026-12-16', 5), day('', 1)], tiles: [], summary: '0 active days',
      },
    ];
    for (const c of cases) {
      const view = await render({ range: '1d', now: c.now, timezoneId: c.timezoneId, stats: { dailyActivity: c.dailyActivity } });
      assert.deepEqual(view, { tiles: c.tiles, summary: c.summary }, c.name);
    }
  });

  it('keeps only the newest days of a long history', async () => {
    const view = await render({ range: '1d', now: NOON, stats: { dailyActivity: [day('2026-05-30', 1), day('2026-12-16', 2)] } });
    assert.equal(view.tiles.length, 116); // 29 columns of 4, no padding
    assert.deepEqual(view.tiles[0], [0, 'Sun, Aug 23: 0 msgs']);
    assert.deepEqual(view.tiles.at(-1), [1, 'Wed, Dec 16: 2 msgs']);
    assert.equal(view.summary, '1 active day');
  });
});

describe('week range', () => {
  it('cuts the days into weeks from the oldest, the last week ending today', async () => {
    const cases = [
      {
        name: 'ten days: a week and three days',
        now: NOON, dailyActivity: [day('2026-12-08', 5)],
        tiles: [...blank(2), [1, 'Week of Dec 7: 5 msgs'], [0, 'Week of Dec 14: 0 msgs']],
        summary: '1 active week',
      },
      {
        name: 'ten days without messages',
        now: NOON, dailyActivity: [day('2026-12-08', 0)],
        tiles: [...blank(2), [0, 'Week of Dec 7: 0 msgs'], [0, 'Week of Dec 14: 0 msgs']],
        summary: '0 active weeks',
      },
      {
        name: 'thirty days without activity: five weeks',
        now: NOON, dailyActivity: [],
        tiles: [...blank(3), [0, 'Week of Nov 17: 0 msgs'], [0, 'Week of Nov 24: 0 msgs'], [0, 'Week of Dec 1: 0 msgs'],
                [0, 'Week of Dec 8: 0 msgs'], [0, 'Week of Dec 15: 0 msgs']],
        summary: '0 active weeks',
      },
      {
        // The week label reads the first day's key as midnight UTC, shown in local time.
        name: 'labels in New York',
        now: '2026-12-17T03:00:00Z', timezoneId: 'America/New_York',
        dailyActivity: [day('2026-12-08', 2), day('2026-12-16', 4)],
        tiles: [...blank(2), [1, 'Week of Dec 6: 2 msgs'], [2, 'Week of Dec 13: 4 msgs']],
        summary: '2 active weeks',
      },
    ];
    for (const c of cases) {
      const view = await render({ range: '1w', now: c.now, timezoneId: c.timezoneId, stats: { dailyActivity: c.dailyActivity } });
      assert.deepEqual(view, { tiles: c.tiles, summary: c.summary }, c.name);
    }
  });

  it('keeps only the newest weeks that fit', async () => {
    const view = await render({
      range: '1w', now: NOON, viewport: { width: 110, height: 620 }, stats: { dailyActivity: [day('2026-01-01', 1)] },
    });
    assert.equal(view.tiles.length, 24);
    assert.deepEqual(view.tiles.at(-1), [0, 'Week of Dec 16: 0 msgs']); // a one-day last week
    assert.equal(view.summary, '0 active weeks');
  });
});

describe('range buttons', () => {
  const activeRange = (s) => s.page.$$eval('.activity-toggle button.active', (bs) => bs.map((b) => b.dataset.range));

  it('switch the range, move the active mark and ignore clicks beside the buttons', async () => {
    const s = await suite.open();
    const steps = [['1d', 32], ['1w', 8], ['1h', 24], ['1w', 8]];
    for (const [range, tiles] of steps) {
      await s.page.click(`[data-range="${range}"]`);
      assert.deepEqual(await activeRange(s), [range]);
      assert.equal((await s.tiles()).length, tiles, range);
    }
    await s.page.locator('#activityToggle').click({ position: { x: 1, y: 1 } });
    assert.deepEqual(await activeRange(s), ['1w']);
    assert.equal(await s.page.evaluate(() => currentRange), '1w');
    await s.close();
  });

  it('redraw on a click of the active button, not on a change of the window size', async () => {
    const s = await suite.open();
    await s.page.click('[data-range="1d"]');
    await s.page.setViewportSize({ width: 110, height: 620 });
    assert.equal((await s.tiles()).length, 32);
    await s.page.click('[data-range="1d"]');
    assert.equal((await s.tiles()).length, 24);
    await s.close();
  });

  it('draw nothing before the first statistics arrive', async () => {
    const s = await suite.open({ replies: { get_dashboard_data: { defer: true } } });
    await s.page.click('[data-range="1d"]');
    assert.deepEqual(await activeRange(s), ['1d']);
    assert.equal((await s.tiles()).length, 0);
    await s.settle('get_dashboard_data', { value: dashboard() });
    assert.equal((await s.tiles()).length, 32);
    await s.close();
  });
});

// The views as they were first written: every day from the first active one up to today is built,
// then only the newest that fit are kept. Slow for a history that reaches far back, but plainly
// right, so it serves as the reference for the views that compute only what they draw.
// Runs in the page (passed to page.evaluate with [dailyActivity, range]) and uses its helpers.
function referenceView([dailyActivity, range]) {
  const now = new Date();
  const byDate = new Map();
  let firstDate = null;
  for (const entry of dailyActivity) {
    const date = String(entry && entry.date);
    byDate.set(date, count(entry && entry.messageCount));
    if (firstDate === null || date < firstDate) firstDate = date;
  }
  const numDays = dailyActivity.length === 0 ? 30 : Math.ceil((now - Date.parse(firstDate)) / 86400000) + 1;
  const days = [];
  for (let i = numDays - 1; i >= 0; i--) {
    const moment = new Date(now);
    moment.setDate(moment.getDate() - i);
    const key = moment.toISOString().slice(0, 10);
    days.push({ moment, key, count: byDate.get(key) || 0 });
  }
  let items;
  if (range === '1d') {
    items = days.map((d) => ({
      count: d.count,
      title: d.moment.toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric' }) + ': ' + d.count + ' msgs',
    }));
  } else {
    items = [];
    for (let i = 0; i < days.length; i += 7) {
      const chunk = days.slice(i, i + 7);
      const total = chunk.reduce((sum, d) => sum + d.count, 0);
      const start = new Date(Date.parse(chunk[0].key)).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
      items.push({ count: total, title: 'Week of ' + start + ': ' + total + ' msgs' });
    }
  }
  const maxTiles = 4 * getOverlayMaxCols();
  if (items.length > maxTiles) items = items.slice(items.length - maxTiles);
  const thresholds = calculateThresholds(items.map((item) => item.count));
  const tiles = Array.from({ length: 4 * Math.ceil(items.length / 4) - items.length }, () => [0, null]);
  for (const item of items) tiles.push([getLevel(item.count, thresholds), item.title]);
  const active = items.filter((item) => item.count > 0).length;
  const word = range === '1d' ? 'active day' : 'active week';
  return { tiles, summary: active + ' ' + word + (active === 1 ? '' : 's') };
}

describe('long histories', () => {
  const daysBefore = (iso, n) => new Date(Date.parse(iso) - n * 86400000).toISOString().slice(0, 10);

  it('draw the same days and weeks as building every day from the first one', async () => {
    const moments = [
      ['2026-12-16T12:00:00Z', 'UTC'], ['2026-12-17T03:00:00Z', 'America/New_York'],
      ['2026-03-29T01:30:00Z', 'Europe/Berlin'],
      ['2026-12-16T10:00:00Z', 'Pacific/Kiritimati'],
    ];
    const backs = [0, 1, 6, 7, 8, 115, 116, 117, 811, 812, 813];
    for (const [now, timezoneId] of moments) {
      for (const viewport of [WINDOW, { width: 110, height: 620 }]) {
        for (const range of ['1d', '1w']) {
          await render({ range, now, timezoneId, viewport });
          const histories = [
            [], [day('garbage', 1)], [day(daysBefore(now, -3), 2)],
            ...backs.map((back) => [day(daysBefore(now, back), 5), day(daysBefore(now, Math.floor(back / 2)), 9),
                                    day(daysBefore(now, 0), 1)]),
          ];
          for (const dailyActivity of histories) {
            const label = `${now} ${timezoneId} ${viewport.width} ${range} ${JSON.stringify(dailyActivity.map((d) => d.date))}`;
            await view.emit('metrics-updated', dashboard({ dailyActivity })); // redraws the range shown
            const shown = { tiles: await view.tiles(), summary: await view.text('#activitySummary') };
            const expected = await view.page.evaluate(referenceView, [dailyActivity, range]);
            assert.deepEqual(shown, expected, label);
          }
        }
      }
    }
  });

  it('compute only the drawn days when the first active day lies in year 1 or 1970', async () => {
    for (const first of ['0001-01-01', '1970-01-01']) {
      for (const range of ['1d', '1w']) {
        const label = first + ' ' + range;
        const stats = { dailyActivity: [day(first, 4), day('2026-12-16', 2)] };
        await render({ range: '1h', stats }); // the statistics arrive while another range is shown
        // Every day the views compute is turned into its UTC date key once: count those.
        await view.page.evaluate(() => {
          window.__dateKeys = 0;
          const original = Date.prototype.toISOString;
          Date.prototype.toISOString = function toISOString() {
            window.__dateKeys++;
            return original.call(this);
          };
        });
        await view.page.click(`[data-range="${range}"]`);
        const keys = await view.page.evaluate(() => {
          delete Date.prototype.toISOString; // the counting copy sat in front of the original
          return window.__dateKeys;
        });
        const tiles = await view.tiles();
        assert.equal(tiles.length, 116, label); // 29 columns fit
        assert.ok(keys <= (range === '1d' ? 116 : 7 * 116) + 2, `${label}: ${keys} days computed`);
        assert.deepEqual(tiles.at(-1)[0], 1, label);
        assert.match(tiles.at(-1)[1], range === '1d' ? /^Wed, Dec 16: 2 msgs$/ : /^Week of Dec 1\d: 2 msgs$/, label);
        assert.equal(await view.text('#activitySummary'), range === '1d' ? '1 active day' : '1 active week', label);
      }
    }
  });
});
