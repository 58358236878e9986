// An HTTPS update server on 127.0.0.1 for the browser tests, with an
// authority made for the run by openssl; the program trusts it through its
// test setting VELTRANO_TEST_UPDATE_CA.

import { execFileSync } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import https from 'node:https';
import path from 'node:path';

// An authority and a certificate from it for 127.0.0.1, made with openssl.
export async function makeAuthority(dir) {
  const ossl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  ossl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', 'ca.key', '-out', 'ca.crt', '-subj', '/CN=Update test authority', '-days', '2',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
  ossl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', 'srv.key', '-out', 'srv.csr', '-subj', '/CN=127.0.0.1');
  await writeFile(path.join(dir, 'srv.ext'),
    'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  ossl('x509', '-req', '-in', 'srv.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'srv.crt', '-days', '2', '-extfile', 'srv.ext');
  return {
    caFile: path.join(dir, 'ca.crt'),
    key: await readFile(path.join(dir, 'srv.key')),
    cert: await readFile(path.join(dir, 'srv.crt')),
  };
}

// Answers each path as planned: {status, body, type (default JSON)}; `seen`
// lists the paths asked for, in order.
export async function startUpdateServer(tls) {
  const plans = new Map();
  const seen = [];
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    seen.push(req.url);
    const p = plans.get(req.url) || { status: 404, body: 'not found' };
    res.writeHead(p.status, { 'Content-Type': p.type || 'application/json' });
    res.end(p.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    url: (p) => base + p,
    plan: (p, reply) => plans.set(p, reply),
    seen,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

