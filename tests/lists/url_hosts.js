// Checks the hosts of the table of tricky addresses against the URL Standard's parser as
// Node.js ships it: browser_host is what new URL() gives, null where it refuses the address.
'use strict';
const rows = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
let bad = 0;
for (const row of rows) {
  let host = null;
  try {
    host = new URL(row.address).hostname;
  } catch (e) {
    host = null;
  }
  if (host !== row.browser_host) {
    console.log(`${JSON.stringify(row.address)}: URL gives ${JSON.stringify(host)}, ` +
                `the table ${JSON.stringify(row.browser_host)}`);
    bad++;
  }
}
console.log(`${rows.length - bad} of ${rows.length} hosts agree`);
process.exit(bad === 0 ? 0 : 1);
