'use strict';
// Serves the overlay page on 127.0.0.1 the way the host does: the stored page with every
// style-nonce placeholder replaced by a fresh random number, under the configured policy
// extended by the page's script hash and one nonce source per replacement.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

// UVO_OVERLAY_PAGE points the tests at another copy of the page (to check that they catch faults).
const PAGE_FILE = process.env.UVO_OVERLAY_PAGE || path.resolve(__dirname, '../../../src/overlay.html');
const NONCE_PLACEHOLDER = '{{UVO_STYLE_NONCE}}';

// The application's configured policy (its configuration file), with the default service origin.
const APP_CONFIG = path.resolve(__dirname, '../../app.json');
const SERVICE_ORIGIN = 'https://ranking.uvo.invalid';

function configuredPolicy() {
  const text = JSON.parse(fs.readFileSync(APP_CONFIG, 'utf8')).security.csp
    .split('${UVO_RANKING_API_ORIGIN}').join(SERVICE_ORIGIN);
  return text.split(';').map((d) => d.trim().split(/\s+/)).filter((d) => d[0])
    .map(([name, ...sources]) => [name, sources]);
}

function readPage() {
  return fs.readFileSync(PAGE_FILE, 'utf8');
}

// The bodies of the page's inline script elements.
function inlineScripts(pageText) {
  return [...pageText.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/gi)].map((m) => m[1]);
}

function scriptHashSource(scriptText) {
  return "'sha256-" + crypto.createHash('sha256').update(scriptText, 'utf8').digest('base64') + "'";
}

function randomNonce() {
  return crypto.randomBytes(8).readBigUInt64BE().toString(10);
}

// Returns { body, policy } for one request of the page.
function composeResponse(pageText, scriptHash) {
  const nonces = [];
  const body = pageText.split(NONCE_PLACEHOLDER).reduce((out, part, i) => {
    if (i === 0) return part;
    const nonce = randomNonce();
    nonces.push(nonce);
    return out + nonce + part;
  }, '');
  const directives = configuredPolicy().map(([name, sources]) => {
    const list = [...sources];
    if (!list.includes("'self'")) list.unshift("'self'");
    if (name === 'script-src') list.push(scriptHash);
    if (name === 'style-src') for (const n of nonces) list.push("'nonce-" + n + "'");
    return name + ' ' + list.join(' ');
  });
  return { body, policy: directives.join('; ') };
}

// Starts the server. `transform` may alter the page text before it is served (the script hash
// is still taken from the stored page, as the host's build-time hash would be).
async function startServer({ transform } = {}) {
  const stored = readPage();
  const scripts = inlineScripts(stored);
  if (scripts.length !== 1) throw new Error('the page must hold exactly one inline script, found ' + scripts.length);
  const scriptHash = scriptHashSource(scripts[0]);

  const server = http.createServer((req, res) => {
    if (req.url === '/favicon.ico') {
      // The browser asks for it on its own; the page never refers to one.
      res.writeHead(204);
      res.end();
      return;
    }
    if (new URL(req.url, 'http://127.0.0.1').pathname !== '/overlay.html') {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const page = transform ? transform(stored) : stored;
    const { body, policy } = composeResponse(page, scriptHash);
    res.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8',
      'Content-Security-Policy': policy,
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/overlay.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

module.exports = { startServer, composeResponse, inlineScripts, readPage, NONCE_PLACEHOLDER };
