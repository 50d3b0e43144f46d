'use strict';
// The usage view's figures: counts, cost estimate, thresholds and levels, and the cards.

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { startSuite, dashboard } = require('./harness');

let suite;
let s; // one loaded page serves the pure functions
before(async () => {
  suite = await startSuite();
  s = await suite.open();
});
after(async () => {
  await s.close();
  await suite.close();
});

// Calls the page's function with each row's arguments and compares with the row's result
// (numbers to within rounding of the last binary digits).
async function table(fnName, rows) {
  const actual = await s.page.evaluate(([name, inputs]) => inputs.map((args) => window[name](...args)),
                                       [fnName, rows.map(([args]) => args)]);
  rows.forEach(([args, expected], i) => {
    const label = `${fnName}(${JSON.stringify(args)})`;
    if (typeof expected === 'number') assert.ok(Math.abs(actual[i] - expected) < 1e-9, `${label} = ${actual[i]}`);
    else assert.deepEqual(actual[i], expected, label);
  });
}

describe('formatting', () => {
  it('fmt shortens counts to K and M with one decimal', () => table('fmt', [
    [[null], '\u2014'], [[undefined], '\u2014'], [[0], '0'], [[999], '999'], [[12.5], '12.5'],
    [[1000], '1.0K'], [[1049], '1.0K'], [[123456], '123.5K'],
    [[999949], '999.9K'], [[999950], '1000.0K'], [[999999], '1000.0K'],
    [[1000000], '1.0M'], [[6700000], '6.7M'], [[2500000000], '2500.0M'],
  ]));

  it('fmtCost writes dollars with two decimals, thousands as K, and nothing below a cent', () => table('fmtCost', [
    [[0], '$0.00'], [[0.009], '$0.00'], [[0.01], '$0.01'], [[5.5], '$5.50'],
    [[999.994], '$999.99'], [[1000], '$1.0K'], [[12345], '$12.3K'],
  ]));
});

describe('estimateCost', () => {
  const million = (model, usage) => [{ [model]: usage }];
  const all = { inputTokens: 1e6, outputTokens: 1e6, cacheReadInputTokens: 1e6, cacheCreationInputTokens: 1e6 };
  const input = { inputTokens: 1e6 };

  it('prices each model by the first matching row, in table order', () => table('estimateCost', [
    [million('claude-opus-4-6', all), 5 + 25 + 0.5 + 6.25],
    [million('claude-opus-4-5-20251101', input), 5],
    [million('claude-opus-4-1-20250805', input), 15],
    [million('claude-opus-4-20250514', input), 15],
    [million('claude-3-opus-20240229', input), 3], // family after the version: no row matches
    [million('claude-opus-3', input), 15],
    [million('claude-sonnet-4-5', all), 3 + 15 + 0.3 + 3.75],
    [million('claude-haiku-4-5-20251001', input), 1],
    [million('claude-haiku-3-5', all), 0.8 + 4 + 0.08 + 1],
    [million('claude-3-5-haiku-20241022', input), 3],
    [million('claude-haiku-3', all), 0.25 + 1.25 + 0.03 + 0.3],
    [million('Claude-Opus-4-6', input), 3], // matching is case-sensitive
    [million('<synthetic>', all), 3 + 15 + 0.3 + 3.75],
  ]));

  it('adds up every model, counts absent token counts as 0 and takes a missing map as empty', () => table('estimateCost', [
    [[{ 'claude-opus-4-6': { outputTokens: 2e6 }, 'claude-sonnet-4': { cacheReadInputTokens: 1e6 } }], 50.3],
    [[{ 'claude-sonnet-4': {} }], 0],
    [[{}], 0],
    [[undefined], 0],
  ]));
});

describe('activity levels', () => {
  it('calculateThresholds takes quartiles of the active counts, sorted as numbers', () => table('calculateThresholds', [
    [[[]], [0, 0, 0, 0]],
    [[[0, 0, 0]], [0, 0, 0, 0]],
    [[[0, 0, 5, 0]], [1, 5, 5, 5]],
    [[[1, 2, 3, 4]], [1, 2, 3, 4]],
    [[[4, 0, 3, 2, 1]], [1, 2, 3, 4]],
    [[[10, 9, 100, 2]], [1, 9, 10, 100]],
  ]));

  it('getLevel places a count against the thresholds, never comparing the first', () => table('getLevel', [
    [[0, [1, 2, 3, 4]], 0], [[1, [1, 2, 3, 4]], 1], [[2, [1, 2, 3, 4]], 1], [[3, [1, 2, 3, 4]], 2],
    [[4, [1, 2, 3, 4]], 3], [[5, [1, 2, 3, 4]], 4], [[5, [1, 5, 5, 5]], 1], [[0.5, [1, 5, 5, 5]], 1],
  ]));

  it('getOverlayMaxCols fits 10 px tiles with 2 px gaps, and assumes 15 before layout', async () => {
    assert.equal(await s.page.evaluate(() => getOverlayMaxCols()), 29); // 346 px inside the 380 px window
    const hidden = await s.page.evaluate(() => {
      const grid = document.getElementById('activityGrid');
      grid.classList.add('hidden'); // display: none gives the grid no width
      const cols = getOverlayMaxCols();
      grid.classList.remove('hidden');
      return cols;
    });
    assert.equal(hidden, 15);
  });
});

describe('stat cards', () => {
  const CARDS = ['#statTokens', '#statMessages', '#statSessions', '#statTools', '#statCost'];

  it('fill from the statistics record, absent members counting as empty or 0', async () => {
    const cases = [
      [dashboard({
        modelUsage: {
          'claude-opus-4-6': { inputTokens: 1200000, outputTokens: 300000, cacheReadInputTokens: 5000000,
                               cacheCreationInputTokens: 200000 },
          'claude-haiku-4-5': { inputTokens: 300000 },
        },
        totalMessages: 4321, totalSessions: 87,
        dailyActivity: [{ date: '2026-12-15', messageCount: 1, sessionCount: 1, toolCallCount: 150 },
                        { date: '2026-12-16', messageCount: 1, sessionCount: 1, toolCallCount: 55 }],
      }), ['7.0M', '4.3K', '87', '205', '$17.55']],
      [dashboard(), ['0', '0', '0', '0', '$0.00']],
      [{ stats: {} }, ['0', '0', '0', '0', '$0.00']],
    ];
    for (const [data, expected] of cases) {
      await s.emit('metrics-updated', data);
      assert.deepEqual(await s.texts(CARDS), expected);
    }
  });
});
