// The notification service that tests of the program start (notifications.js), driven with
// GLib's own D-Bus client, gdbus: it records each Notify call exactly and answers it with an id,
// and once it is stopped the bus answers that nobody provides the service.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { describe, it } from 'node:test';
import { promisify } from 'node:util';

import { startNotifications } from './notifications.js';

// A GVariant text literal of `text`, so gdbus sends it as it is.
const variantString = (text) => `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;

async function notify(address, summary, body) {
  const { stdout } = await promisify(execFile)('gdbus', [
    'call', '--address', address, '--timeout', '5',
    '--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications',
    '--method', 'org.freedesktop.Notifications.Notify',
    'Tarnwick', '0', '""', variantString(summary), variantString(body), '@as []', '@a{sv} {}', '--', '-1',
  ]);
  return stdout.trim();
}

describe('the notification recorder', () => {
  it('records each notification exactly and answers it with the next id', async () => {
    const desktop = await startNotifications();
    try {
      const body = '2 lost, 0 gone, 1 restored in "Gästebuch — 日本語 🙂"';
      assert.equal(await notify(desktop.address, 'Tarnwick', body), '(uint32 1,)');
      assert.equal(await notify(desktop.address, 'Second \\ one', 'line\nbreak'), '(uint32 2,)');
      assert.deepEqual(desktop.records(), [
        { app: 'Tarnwick', replacesId: 0, icon: '', summary: 'Tarnwick', body, actions: [], hints: [], timeout: -1 },
        { app: 'Tarnwick', replacesId: 0, icon: '', summary: 'Second \\ one', body: 'line\nbreak', actions: [], hints: [], timeout: -1 },
      ]);

      await desktop.stopService();
      await assert.rejects(notify(desktop.address, 'Tarnwick', 'after'), /ServiceUnknown|not provided/);
      assert.equal(desktop.records().length, 2);
    } finally {
      await desktop.stop();
    }
    assert.equal(fs.existsSync(desktop.address.replace('unix:path=', '')), false);
  });

  it('a bus started without the service has nobody to answer', async () => {
    const desktop = await startNotifications({ service: false });
    try {
      await assert.rejects(notify(desktop.address, 'Tarnwick', 'nobody'), /ServiceUnknown|not provided/);
      assert.deepEqual(desktop.records(), []);
    } finally {
      await desktop.stop();
    }
  });
});
