// One guest on the public web join page in headless Chromium, for tests written elsewhere (the
// app's call tests): opens the join link, asks to enter with a name, and from then on reports
// what the page shows as JSON lines on stdout:
//   {"ev":"heading","text":…}   the screen's heading changed
//   {"ev":"video","from":…}     a remote tile of that identity is playing a picture
// Lines on stdin: "close" closes the tab (as a person would), "quit" ends the browser.
// Usage: node guest-peer.mjs <join url> <name>. Exits 77 where Chromium is missing.
import { existsSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from '../../meet/node_modules/playwright-core/index.mjs';

const [url, name] = process.argv.slice(2);
const emit = (o) => process.stdout.write(`${JSON.stringify(o)}\n`);

function findChromium() {
  if (process.env.KORVI_CHROMIUM) return process.env.KORVI_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const n of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, n);
      if (existsSync(p)) return p;
    }
  }
  return null;
}

const executablePath = findChromium();
if (!url || !name) {
  console.error('usage: guest-peer.mjs <join url> <name>');
  process.exit(2);
}
if (!executablePath) {
  console.error('skipped: chromium not found on PATH');
  process.exit(77);
}

const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'],
  timeout: 60000,
});
let quitting = false;
const quit = async (code) => {
  if (quitting) return;
  quitting = true;
  await browser.close().catch(() => {});
  process.exit(code);
};

const page = await (await browser.newContext({ viewport: { width: 1024, height: 680 } })).newPage();
page.on('pageerror', (e) => console.error(`page error: ${e}`));
let open = true;

readline.createInterface({ input: process.stdin }).on('line', async (line) => {
  const cmd = line.trim();
  if (cmd === 'close' && open) {
    open = false;
    // runBeforeUnload: the page unloads as a closed tab does (pagehide included).
    await page.close({ runBeforeUnload: true }).catch(() => {});
    emit({ ev: 'closed' });
  } else if (cmd === 'quit') {
    await quit(0);
  }
}).on('close', () => void quit(0));

try {
  await page.goto(url);
  await page.getByLabel('Tu nombre').fill(name, { timeout: 60000 });
  await page.getByRole('button', { name: 'Pedir entrar' }).click();
} catch (e) {
  console.error(`guest page: ${e && e.stack || e}`);
  await quit(1);
}

// What the page shows, reported as it changes.
let heading = '';
const playing = new Set();
while (open && !quitting) {
  try {
    const state = await page.evaluate(() => ({
      heading: document.querySelector('h1')?.textContent ?? '',
      playing: [...document.querySelectorAll('figure[data-identity]')]
        .filter((f) => !f.classList.contains('self'))
        .filter((f) => {
          const v = f.querySelector('video');
          return v && v.videoWidth > 0 && v.readyState >= 2;
        })
        .map((f) => f.dataset.identity),
    }));
    if (state.heading !== heading) {
      heading = state.heading;
      emit({ ev: 'heading', text: heading });
    }
    for (const id of state.playing) {
      if (!playing.has(id)) {
        playing.add(id);
        emit({ ev: 'video', from: id });
      }
    }
  } catch {
    // A navigation or the page closing between two looks.
  }
  await new Promise((r) => setTimeout(r, 250));
}
