// Real media services for the browser tests and benches, started by them
// and ended with them: a private D-Bus session bus, a private PulseAudio with
// a null sink (no sound reaches a device) and mpv with its MPRIS plug-in
// playing tagged tones made with sox into it. `missing()` says what this
// machine lacks for them, for a skip.

import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const have = (p) => { try { execFileSync('sh', ['-c', `command -v ${p}`], { stdio: 'ignore' }); return true; } catch { return false; } };
const plugin = () => ['/usr/lib/mpv-mpris/mpris.so', '/etc/mpv/scripts/mpris.so'].find((p) => existsSync(p));

// What is missing here, or '' (the program must carry the media backends).
export function missing(program) {
  for (const p of ['dbus-daemon', 'pulseaudio', 'pactl', 'mpv', 'sox']) if (!have(p)) return `${p} is not installed`;
  if (!plugin()) return 'mpv-mpris is not installed';
  if (!readFileSync(program).includes('org.mpris.MediaPlayer2')) return 'the program was built without its media backends';
  return '';
}

export class MediaServices {
  constructor(dir) {
    this.dir = dir;
    this.children = [];
  }

  // The environment the program and pactl need.
  get env() {
    return { DBUS_SESSION_BUS_ADDRESS: this.bus, PULSE_SERVER: `unix:${this.socket}` };
  }

  async start(tracks) {
    await mkdir(path.join(this.dir, 'pulse-run'), { recursive: true, mode: 0o700 });
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] });
    this.children.push(bus);
    this.bus = await new Promise((resolve, reject) => {
      let out = '';
      bus.stdout.on('data', (b) => {
        out += b;
        if (out.includes('\n')) resolve(out.trim());
      });
      bus.once('exit', () => reject(new Error('dbus-daemon ended')));
    });
    this.socket = path.join(this.dir, 'pulse-run', 'native');
    const script = path.join(this.dir, 'pulse.pa');
    await writeFile(script, `load-module module-null-sink sink_name=null\nload-module module-native-protocol-unix auth-anonymous=1 socket=${this.socket}\nset-default-sink null\n`);
    this.children.push(spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
      '--disable-shm=yes', '-F', script], { stdio: 'ignore', env: { ...process.env, HOME: this.dir, XDG_RUNTIME_DIR: path.join(this.dir, 'pulse-run') } }));
    for (let i = 0; ; i++) {
      try { this.pactl('info'); break; } catch (e) { if (i > 100) throw new Error('pulseaudio does not answer'); }
      await sleep(50);
    }
    const files = [];
    for (const [i, t] of tracks.entries()) {
      const f = path.join(this.dir, `tone${i}.ogg`);
      execFileSync('sox', ['-n', '-r', '22050', '-c', '1', '--comment', `Title=${t.title}`, '--comment', `Artist=${t.artist}`,
        '--comment', 'Album=Loopback', f, 'synth', String(t.seconds || 120), 'sine', String(440 + 110 * i), 'vol', '0.1']);
      files.push(f);
    }
    this.mpv = spawn('mpv', ['--no-config', '--no-video', '--ao=pulse', '--really-quiet', '--idle=yes',
      `--script=${plugin()}`, `--input-ipc-server=${path.join(this.dir, 'mpv.sock')}`, ...files],
    { stdio: 'ignore', env: { ...process.env, ...this.env } });
    this.children.push(this.mpv);
  }

  pactl(...args) {
    return execFileSync('pactl', args, { env: { ...process.env, ...this.env }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  }

  // A command to mpv over its own socket ("playlist-next").
  async mpvCommand(...command) {
    const net = await import('node:net');
    await new Promise((resolve, reject) => {
      const c = net.createConnection(path.join(this.dir, 'mpv.sock'), () => c.write(JSON.stringify({ command }) + '\n'));
      // mpv answers each command with a line and keeps the socket open.
      c.on('data', (b) => {
        if (String(b).includes('"error"')) {
          c.destroy();
          resolve();
        }
      });
      c.on('error', reject);
    });
  }

  async stop() {
    for (const c of this.children.reverse()) {
      if (c.exitCode !== null) continue;
      c.kill('SIGTERM');
      await Promise.race([new Promise((r) => c.once('exit', r)), sleep(3000)]);
      if (c.exitCode === null) c.kill('SIGKILL');
    }
  }
}
