// Drives Debian's chromium (headless, fresh profile) through the unit's own web pages
// (rack/webcgi/www) as an admin and as a guest, and prints what it saw as JSON; the
// Python scenario judges it. After reading each page it runs the configured snmpget
// command for the page's objects, so that both are read at nearly the same moment.
// Usage: node web_pages_scenario.js CONFIG.json   (base, admin, guest, refusedPassword,
//        snmpget (argv without OIDs), shots (folder), profile)
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { launch } = require('./launch');

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const STEP_TIMEOUT = 30000;
const NAV = ['nav-index', 'nav-io', 'nav-sensors', 'nav-filters', 'nav-messages', 'nav-users', 'nav-system'];
const SNMP_CHUNK = 20;

async function login(page, user, password) {
  await page.goto(config.base);
  await page.fill('#username', user);
  await page.fill('#password', password);
  await Promise.all([page.waitForNavigation(), page.click('#login')]);
  return page.evaluate(() => document.body.id);
}

async function follow(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

// What a page shows: its values with the descriptions beside them, its form fields, its text.
async function observe(page) {
  return page.evaluate(() => ({
    body: document.body.id,
    url: location.href,
    text: document.body.innerText,
    forms: document.forms.length,
    values: Array.from(document.querySelectorAll('[data-oid]'), (e) => [e.dataset.oid, e.textContent]),
    fields: Array.from(document.querySelectorAll('input[name^=".1"]'), (e) => [e.name, e.getAttribute('value')]),
  }));
}

function snmpget(oids) {
  let out = '';
  for (let i = 0; i < oids.length; i += SNMP_CHUNK) {
    const argv = config.snmpget.concat(oids.slice(i, i + SNMP_CHUNK));
    out += execFileSync(argv[0], argv.slice(1), { encoding: 'utf8', timeout: 60000 });
  }
  return out;
}

async function observeWithAgent(page) {
  const seen = await observe(page);
  const oids = new Set(seen.values.concat(seen.fields).map(([desc]) => desc.split(',')[0]));
  seen.snmp = snmpget(Array.from(oids));
  return seen;
}

// Every page by the navigation bar, and one filter's page by the filter table's link.
async function allPages(page, withAgent) {
  const look = withAgent ? observeWithAgent : observe;
  const pages = {};
  for (const id of NAV) {
    await follow(page, '#' + id);
    pages[id.replace('nav-', '')] = await look(page);
  }
  await follow(page, '#nav-filters');
  await follow(page, 'a.edit[data-oid*=".10.7.1.1.2.3,"]');
  pages.filter = await look(page);
  return pages;
}

async function cellText(page, oidPart) {
  return page.$eval(`[data-oid*="${oidPart}"]`, (e) => e.textContent);
}

async function main() {
  const seen = { dialogs: [], admin: {}, guest: {} };
  const { context, page } = await launch(config.profile, seen.dialogs, { viewport: { width: 1280, height: 900 } });
  try {
    page.setDefaultTimeout(STEP_TIMEOUT);
    const outside = [];
    page.on('request', (request) => { if (!request.url().startsWith(new URL(config.base).origin)) outside.push(request.url()); });

    seen.refused = { page: await login(page, config.admin.user, config.refusedPassword), note: await page.textContent('#refused') };
    const admin = seen.admin;
    admin.login = await login(page, config.admin.user, config.admin.password);
    admin.pages = await allPages(page, true);

    // Output 3 switched ON on the inputs and outputs page.
    await follow(page, '#nav-io');
    await follow(page, 'button[name*=".10.3.1.1.3.3,"][value="2"]');
    admin.switched = { body: await page.evaluate(() => document.body.id), effect: await cellText(page, '.10.3.1.1.3.3,'),
                       text: await page.evaluate(() => document.body.innerText) };

    // Filter 3's threshold A of temperature 1, on the filter's own page.
    await follow(page, '#nav-filters');
    await follow(page, 'a.edit[data-oid*=".10.7.1.1.2.3,"]');
    const threshold = page.locator('input[name*=".10.7.5.1.4.3.1,"]');
    await threshold.fill(String(config.threshold));
    await Promise.all([page.waitForNavigation(), threshold.press('Enter')]);
    admin.threshold = { body: await page.evaluate(() => document.body.id), shown: await cellText(page, '.10.7.5.1.4.3.1,'),
                        field: await threshold.getAttribute('value'), heading: await page.textContent('h1'),
                        text: await page.evaluate(() => document.body.innerText) };

    // The message of the configured text acknowledged on the messages page.
    await follow(page, '#nav-messages');
    const slot = await page.$$eval('[data-oid*=".10.8.1.1.3."]', (cells, wanted) => {
      const cell = cells.find((c) => c.textContent === wanted);
      return cell ? cell.dataset.oid.split(',')[0].split('.').pop() : null;
    }, config.message);
    admin.acknowledged = { slot };
    if (slot) {
      await follow(page, `button[name*=".10.8.1.1.6.${slot},"]`);
      Object.assign(admin.acknowledged, { body: await page.evaluate(() => document.body.id),
                                          shown: await cellText(page, `.10.8.1.1.6.${slot},`),
                                          text: await page.evaluate(() => document.body.innerText) });
    }

    for (const [id, name] of [['nav-index', 'index'], ['nav-filters', 'filters'], ['nav-messages', 'messages']]) {
      await follow(page, '#' + id);
      await page.screenshot({ path: path.join(config.shots, `web-pages-${name}.png`), fullPage: true });
    }
    await follow(page, '#nav-logout');
    admin.logout = await page.evaluate(() => document.body.id);

    // The guest: every page, then a change through a page's form.
    const guest = seen.guest;
    guest.login = await login(page, config.guest.user, config.guest.password);
    guest.pages = await allPages(page, false);
    await follow(page, '#nav-io');
    await follow(page, 'button[name*=".10.3.1.1.3.3,"][value="1"]');
    guest.switched = { body: await page.evaluate(() => document.body.id), effect: await cellText(page, '.10.3.1.1.3.3,'),
                       text: await page.evaluate(() => document.body.innerText) };
    seen.outside = outside;
  } finally {
    await context.close();
  }
  process.stdout.write(JSON.stringify(seen) + '\n');
}

main().catch((error) => { console.error(error); process.exit(1); });
