// Debian's chromium for the web scenarios: headless, a fresh profile, nothing fetched
// for the browser itself, every dialog recorded and dismissed.
'use strict';
const { chromium } = require('playwright-core');

async function launch(profile, dialogs, options = {}) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    timeout: 60000,
    ...options,
  });
  const page = context.pages()[0] || await context.newPage();
  page.on('dialog', async (dialog) => { dialogs.push(dialog.message()); await dialog.dismiss(); });
  return { context, page };
}

module.exports = { launch };
