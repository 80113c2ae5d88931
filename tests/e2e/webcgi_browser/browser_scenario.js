// Drives Debian's chromium (headless, fresh profile) through webcgi's pages behind
// busybox httpd and prints what it saw as JSON; the Python scenario judges it.
// Usage: node browser_scenario.js CONFIG.json   (base, user, password, newName,
//        sessionDir, screenshot, profile)
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { launch } = require('./launch');

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const STEP_TIMEOUT = 20000;

async function text(page, selector) {
  const element = await page.$(selector);
  return element ? (await element.textContent()).trim() : null;
}

async function pageId(page) {
  return page.evaluate(() => document.body ? document.body.id : '');
}

async function login(page, user, password) {
  await page.goto(config.base + '/cgi-bin/webcgi');
  await page.fill('#username', user);
  await page.fill('#password', password);
  await Promise.all([page.waitForNavigation(), page.click('#login')]);
  return pageId(page);
}

function sessionOf(page) {
  const match = /session=([A-Za-z0-9]{6})/.exec(page.url());
  return match ? match[1] : null;
}

async function main() {
  const seen = { dialogs: [], steps: {} };
  const { context, page } = await launch(config.profile, seen.dialogs);
  try {
    page.setDefaultTimeout(STEP_TIMEOUT);
    const steps = seen.steps;

    steps.first = await pageId(await page.goto(config.base + '/cgi-bin/webcgi').then(() => page));
    for (const [name, password] of Object.entries(config.refused)) {
      steps['refused_' + name] = await login(page, config.user, password);
    }
    steps.login = await login(page, config.user, config.password);
    steps.values = {
      name: await text(page, '#name'), descr: await text(page, '#descr'), relay: await text(page, '#relay'),
      ports: await page.$$eval('#ports tr', (rows) => rows.map((r) => Array.from(r.cells, (c) => c.textContent))),
    };
    steps.injected = await page.evaluate(() => window.__injected === undefined ? 'no' : 'yes');
    steps.images = await page.$$eval('img', (imgs) => imgs.length);

    // A <SESSION> link keeps the login.
    await Promise.all([page.waitForNavigation(), page.click('#status')]);
    steps.status = { page: await pageId(page), name: await text(page, '#name'), session: sessionOf(page) };
    await Promise.all([page.waitForNavigation(), page.click('#home')]);
    steps.home = await pageId(page);

    // The set form.
    await page.fill('#newname', config.newName);
    await Promise.all([page.waitForNavigation(), page.click('#set')]);
    steps.set = { page: await pageId(page), name: await text(page, '#name') };

    // The same form on a page of another origin (about:blank's): the unit shows its page but changes nothing.
    const formSession = await page.$eval('input[name=session]', (i) => i.value);
    await page.goto('about:blank');
    await page.setContent('<form method="post" action="' + config.base + '/cgi-bin/webcgi">' +
                          '<input type="hidden" name="session" value="' + formSession + '">' +
                          '<input type="hidden" name="file" value="index.html">' +
                          '<input type="hidden" name=".1.3.6.1.2.1.1.5.0,s,0,0,0" value="foreign"></form>');
    await Promise.all([page.waitForNavigation(), page.evaluate(() => document.forms[0].submit())]);
    steps.foreign = { page: await pageId(page), text: await page.evaluate(() => document.body.innerText) };

    // An X value is shown as text.
    const session = (await page.$eval('input[name=session]', (i) => i.value)).replace('session=', '');
    steps.session = session;
    await page.goto(config.base + '/cgi-bin/webcgi?session=' + session + '&file=index.html&X0=' +
                    encodeURIComponent('<script>window.__injected=1</script>'));
    steps.x0 = { page: await pageId(page), note: await text(page, '#note'),
                 injected: await page.evaluate(() => window.__injected === undefined ? 'no' : 'yes') };

    // "true" is no logout; "TRUE" is.
    await Promise.all([page.waitForNavigation(), page.click('#notlogout')]);
    steps.notlogout = await pageId(page);
    await page.screenshot({ path: config.screenshot, fullPage: true });
    await Promise.all([page.waitForNavigation(), page.click('#logout')]);
    steps.logout = await pageId(page);
    await page.goto(config.base + '/cgi-bin/webcgi?session=' + session + '&file=index.html');
    steps.after_logout = await pageId(page);

    // A session left unused for more than 1800 s.
    steps.relogin = await login(page, config.user, config.password);
    const stale = (await page.$eval('input[name=session]', (i) => i.value)).replace('session=', '');
    execFileSync('touch', ['-a', '-d', '@' + (Math.floor(Date.now() / 1000) - 1801),
                           path.join(config.sessionDir, 'session' + stale)]);
    await page.goto(config.base + '/cgi-bin/webcgi?session=' + stale + '&file=index.html');
    steps.aged = await pageId(page);
    await page.screenshot({ path: config.screenshot.replace(/\.png$/, '-aged.png'), fullPage: true });
  } finally {
    await context.close();
  }
  process.stdout.write(JSON.stringify(seen) + '\n');
}

main().catch((error) => { console.error(error); process.exit(1); });
