// Measures, in Chromium, how long the result page with five friends takes
// from the core's reply to a laid-out page and to the next frame. Prints
// figures only. `node bench/render-time.mjs [rounds]`
import { launch, openPage, serveDemo } from '../scripts/browser-support.mjs';

const rounds = Number(process.argv[2] ?? 40);
const served = await serveDemo();
const browser = await launch();
try {
  const { page, context } = await openPage(
    browser,
    served,
    { scenario: 'connected' },
    { height: 820, permissions: ['clipboard-read', 'clipboard-write'] },
  );
  // The five-friend game, answered at once.
  await page.evaluate(async () => {
    const r = await window.webkit.messageHandlers.tallyfox.postMessage(JSON.stringify({ id: 0, op: 'get_game_result', args: { gameId: 7305 } }));
    window.__fake.set('get_damage_ranking', { value: JSON.parse(r).ok });
  });
  await page.getByText('上一局').waitFor();

  const layout = [];
  const frame = [];
  for (let i = 0; i < rounds; i++) {
    const t = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const app = document.querySelector('.app');
          const obs = new MutationObserver(() => {
            const area = document.querySelector('.share-area');
            if (!area) return;
            obs.disconnect();
            area.getBoundingClientRect();
            document.body.offsetHeight;
            const laidOut = performance.now();
            requestAnimationFrame(() => {
              const painted = performance.now();
              const calls = window.__fake.callsOf('get_damage_ranking');
              const reply = calls[calls.length - 1].repliedAt;
              resolve({ layout: laidOut - reply, frame: painted - reply });
            });
          });
          obs.observe(app, { childList: true, subtree: true });
          document.querySelectorAll('.row .btn-s')[0].click();
        }),
    );
    layout.push(t.layout);
    frame.push(t.frame);
    await page.getByText('返回').click();
    await page.getByText('上一局').waitFor();
  }
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
    return `median ${q(0.5).toFixed(2)} ms, p90 ${q(0.9).toFixed(2)} ms, min ${s[0].toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
  };
  console.log(`result page, five friends, ${rounds} rounds in Chromium`);
  console.log(`  reply -> rendered and laid out: ${stats(layout)}`);
  console.log(`  reply -> next animation frame:  ${stats(frame)}`);

  // The share picture in Chromium (the first one also loads the capture chunk).
  await page.getByText('上一局').click();
  await page.locator('.share-area').waitFor();
  const shares = [];
  for (let i = 0; i < 6; i++) {
    const ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const button = document.querySelector('.btn-share');
          const t0 = performance.now();
          const obs = new MutationObserver(() => {
            if (button.textContent === '图片已复制，可粘贴到聊天' || button.textContent === '图片生成失败，请重试') {
              obs.disconnect();
              resolve(performance.now() - t0);
            }
          });
          obs.observe(button, { childList: true, subtree: true, characterData: true });
          button.click();
        }),
    );
    shares.push(ms);
    await page.waitForFunction(() => !document.querySelector('.btn-share').disabled);
  }
  console.log(`share picture in Chromium: first ${shares[0].toFixed(0)} ms, then ${shares.slice(1).map((x) => x.toFixed(0)).join(' / ')} ms`);
  await context.close();
} finally {
  await browser.close();
  await served.close();
}
