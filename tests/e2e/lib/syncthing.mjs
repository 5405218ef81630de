// The real Syncthing for end-to-end tests, shut in a network namespace that has only
// loopback: discovery, relays, NAT, STUN, usage and crash reporting and upgrades are off,
// and the devices know each other by 127.0.0.1 addresses. Nothing can leave the machine.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { exited, killTree, run, waitFor, withTimeout } from './app.mjs';

export class NamespaceUnavailable extends Error {}

/**
 * A network namespace with only `lo`, kept alive by a sleeping holder process; programs
 * are started in it through nsenter, so several of them share its 127.0.0.1.
 * As root a plain network namespace; otherwise one inside a user namespace of our own
 * (unshare --map-root-user), for machines that allow unprivileged user namespaces.
 * Throws NamespaceUnavailable when neither can be made.
 */
export async function loopbackNamespace() {
  const root = process.getuid() === 0;
  // The holder and everything entering it end with this process, also when it is killed.
  const holder = spawn(
    'setpriv',
    ['--pdeathsig', 'KILL', 'unshare', ...(root ? [] : ['--map-root-user']), '--net', '--', 'sh', '-c', 'ip link set lo up && echo up && exec sleep infinity'],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let err = '';
  holder.stderr.on('data', (d) => (err += d));
  const up = await withTimeout(
    new Promise((res) => {
      holder.stdout.on('data', (d) => String(d).includes('up') && res(true));
      holder.once('exit', () => res(false));
      holder.once('error', (e) => {
        err += e.message;
        res(false);
      });
    }),
    10000,
    'the network namespace',
  ).catch(() => false);
  if (!up) {
    killTree(holder.pid, 'SIGKILL');
    throw new NamespaceUnavailable(`cannot make a network namespace (${root ? 'as root' : 'unprivileged'}): ${err.trim()}`);
  }
  // SIGTERM, so that Syncthing's monitor stops its worker too.
  const enter = [
    'setpriv',
    '--pdeathsig',
    'TERM',
    'nsenter',
    `--target=${holder.pid}`,
    ...(root ? ['--net'] : ['--user', '--net', '--preserve-credentials']),
    '--',
  ];
  return {
    pid: holder.pid,
    /** [program, args] that run cmd inside the namespace. */
    wrap: (cmd, args) => [enter[0], [...enter.slice(1), cmd, ...args]],
    /** `ip -o link` and `ip -o addr` as seen inside. */
    async links() {
      return run(enter[0], [...enter.slice(1), 'ip', '-o', 'link']);
    },
    async addresses() {
      return run(enter[0], [...enter.slice(1), 'ip', '-o', 'addr']);
    },
    async close() {
      holder.kill('SIGKILL');
      await withTimeout(exited(holder), 5000, 'the namespace holder').catch(() => {});
    },
  };
}

/**
 * One device's Syncthing: its keys and database in `dir`, sharing `folder` (folder id
 * "zent") with its peers over tcp://127.0.0.1:port inside the namespace.
 */
export class Syncthing {
  constructor({ ns, dir, folder, port, name }) {
    Object.assign(this, { ns, dir, folder, port, name });
    this.proc = null;
    this.log = '';
  }

  /** Generates keys and a first config; sets and returns the device ID. */
  async generate() {
    mkdirSync(this.dir, { recursive: true });
    const [cmd, args] = this.ns.wrap('syncthing', ['generate', `--home=${this.dir}`, '--no-default-folder', '--skip-port-probing']);
    await run(cmd, args, { env: this.env(), timeout: 30000 });
    const [idCmd, idArgs] = this.ns.wrap('syncthing', ['serve', `--home=${this.dir}`, '--device-id']);
    const out = await run(idCmd, idArgs, { env: this.env(), timeout: 30000 });
    this.id = /^[A-Z0-9]{7}(-[A-Z0-9]{7}){7}$/m.exec(out)?.[0];
    if (!this.id) throw new Error(`no device ID from syncthing: ${out}`);
    return this.id;
  }

  env() {
    // Its own HOME too, so that nothing of a real user's Syncthing is read or written.
    return { ...process.env, HOME: this.dir, STNOUPGRADE: '1', STNORESTART: '1' };
  }

  /** Writes config.xml: the shared folder, the peers at their loopback addresses, nothing public. */
  writeConfig(peers) {
    // The folder marker, so that Syncthing takes the existing folder as the shared one.
    mkdirSync(join(this.folder, '.stfolder'), { recursive: true });
    const everyone = [this, ...peers];
    const folderDevices = everyone.map((d) => `      <device id="${d.id}" introducedBy=""></device>`).join('\n');
    const devices = everyone
      .map(
        (d) => `  <device id="${d.id}" name="${d.name}" compression="metadata" introducer="false" skipIntroductionRemovals="false" introducedBy="">
    <address>${d === this ? 'dynamic' : `tcp://127.0.0.1:${d.port}`}</address>
    <paused>false</paused>
    <autoAcceptFolders>false</autoAcceptFolders>
  </device>`,
      )
      .join('\n');
    const xml = `<configuration version="36">
  <folder id="zent" label="ZENT" path="${this.folder}" type="sendreceive" rescanIntervalS="10" fsWatcherEnabled="true" fsWatcherDelayS="1" ignorePerms="false" autoNormalize="true">
    <filesystemType>basic</filesystemType>
${folderDevices}
    <minDiskFree unit="%">0</minDiskFree>
    <versioning></versioning>
    <copiers>0</copiers>
    <pullerMaxPendingKiB>0</pullerMaxPendingKiB>
    <hashers>0</hashers>
    <order>random</order>
    <ignoreDelete>false</ignoreDelete>
    <scanProgressIntervalS>0</scanProgressIntervalS>
    <pullerPauseS>0</pullerPauseS>
    <maxConflicts>10</maxConflicts>
    <disableSparseFiles>false</disableSparseFiles>
    <disableTempIndexes>false</disableTempIndexes>
    <paused>false</paused>
    <weakHashThresholdPct>25</weakHashThresholdPct>
    <markerName>.stfolder</markerName>
    <copyOwnershipFromParent>false</copyOwnershipFromParent>
    <modTimeWindowS>0</modTimeWindowS>
    <maxConcurrentWrites>2</maxConcurrentWrites>
    <disableFsync>false</disableFsync>
    <blockPullOrder>standard</blockPullOrder>
    <copyRangeMethod>standard</copyRangeMethod>
    <caseSensitiveFS>false</caseSensitiveFS>
    <junctionsAsDirs>false</junctionsAsDirs>
  </folder>
${devices}
  <gui enabled="false" tls="false" debugging="false">
    <address>127.0.0.1:${this.port + 1000}</address>
  </gui>
  <options>
    <listenAddress>tcp://127.0.0.1:${this.port}</listenAddress>
    <globalAnnounceServer></globalAnnounceServer>
    <globalAnnounceEnabled>false</globalAnnounceEnabled>
    <localAnnounceEnabled>false</localAnnounceEnabled>
    <reconnectionIntervalS>1</reconnectionIntervalS>
    <relaysEnabled>false</relaysEnabled>
    <startBrowser>false</startBrowser>
    <natEnabled>false</natEnabled>
    <urAccepted>-1</urAccepted>
    <urSeen>3</urSeen>
    <urURL></urURL>
    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
    <releasesURL></releasesURL>
    <crashReportingEnabled>false</crashReportingEnabled>
    <crashReportingURL></crashReportingURL>
    <stunKeepaliveStartS>0</stunKeepaliveStartS>
    <stunServer></stunServer>
    <announceLANAddresses>false</announceLANAddresses>
    <setLowPriority>false</setLowPriority>
    <minHomeDiskFree unit="%">0</minHomeDiskFree>
    <keepTemporariesH>24</keepTemporariesH>
  </options>
</configuration>
`;
    writeFileSync(join(this.dir, 'config.xml'), xml);
  }

  /** Starts `syncthing serve` in the namespace. */
  start() {
    this.connected = new Set();
    const [cmd, args] = this.ns.wrap('syncthing', [
      'serve',
      `--home=${this.dir}`,
      '--no-browser',
      '--no-restart',
      '--no-upgrade',
      '--logflags=0',
    ]);
    this.proc = spawn(cmd, args, { env: this.env(), stdio: ['ignore', 'pipe', 'pipe'] });
    let partial = '';
    const take = (d) => {
      const lines = (partial + d).split('\n');
      partial = lines.pop();
      for (const line of lines) {
        this.log += line + '\n';
        const up = /Established secure connection to ([A-Z0-9-]+) at/.exec(line);
        if (up) this.connected.add(up[1]);
        const down = /Connection to ([A-Z0-9-]+) at .* closed/.exec(line);
        if (down) this.connected.delete(down[1]);
      }
    };
    this.proc.stdout.on('data', take);
    this.proc.stderr.on('data', take);
  }

  /** Waits until this device has a connection to the peer. */
  waitForPeer(peer, timeout = 30000) {
    return waitFor(
      () => {
        if (!this.proc || this.proc.exitCode !== null) throw new Error(`${this.name}'s Syncthing is not running:\n${this.log.slice(-2000)}`);
        return this.connected.has(peer.id);
      },
      { timeout, interval: 100, what: `${this.name}'s Syncthing connected to ${peer.name}` },
    );
  }

  /** Stops Syncthing (SIGTERM, as a shutdown does) and waits for it. */
  async stop() {
    if (!this.proc) return;
    const proc = this.proc;
    this.proc = null;
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    await withTimeout(exited(proc), 15000, `${this.name}'s Syncthing to stop`).catch(() => proc.kill('SIGKILL'));
  }
}
