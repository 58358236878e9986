// Imported first by a test file that needs the PC to have a home network:
// the file runs again inside a network namespace of its own, where loopback
// is joined by two adapters with private addresses that lead nowhere (a veth
// pair whose ends both stay in the namespace). The program under test then
// finds home-network addresses for its pairing links, while the test still
// talks to 127.0.0.1 only, and nothing can leave the namespace.
//
// Where no namespace can be made, the file runs as it is and `homeNet` is
// null; the tests that need the addresses skip.

import { spawn, spawnSync } from 'node:child_process';

const addresses = [
  { ip: '192.168.77.10', interface: 'eth0', virtual: false },
  { ip: '10.77.0.10', interface: 'vpn0', virtual: true },
];

// No IPv6 link-local addresses on the adapters: the kernel adds them a second
// or two after the link comes up, and Chromium fails the requests in flight
// at that change with ERR_NETWORK_CHANGED. A kernel without IPv6 has none.
const setup = [
  'ip link set lo up',
  'ip link add name eth0 type veth peer name vpn0',
  '{ ip link set eth0 addrgenmode none || true; }',
  '{ ip link set vpn0 addrgenmode none || true; }',
  'ip addr add 192.168.77.10/24 dev eth0',
  'ip addr add 10.77.0.10/24 dev vpn0',
  'ip link set eth0 up',
  'ip link set vpn0 up',
].join(' && ');

const marker = 'VELTRANO_E2E_HOMENET';

export let homeNet = null;

if (process.env[marker] === '1') {
  homeNet = { addresses };
} else {
  // root makes a network namespace directly; anyone else through a user
  // namespace of their own.
  const ways = [['--net'], ['--user', '--map-root-user', '--net']];
  const way = ways.find((w) => spawnSync('unshare', [...w, '--', 'sh', '-c', setup], { stdio: 'ignore' }).status === 0);
  if (way) {
    const child = spawn('unshare', [...way, '--', 'sh', '-c', `${setup} && exec "$@"`, 'sh',
      process.execPath, ...process.execArgv, process.argv[1], ...process.argv.slice(2)], {
      stdio: 'inherit', env: { ...process.env, [marker]: '1' },
    });
    for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => child.kill(sig));
    child.on('exit', (code) => process.exit(code ?? 1));
    // The file's own tests run in the namespace; here nothing more happens.
    await new Promise(() => {});
  }
}
