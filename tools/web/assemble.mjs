// Puts a page together: node assemble.mjs TEMPLATE OUTPUT NAME=FILE ...
//
// Each @NAME@ of the template takes the file given for NAME: text inlined as it is, or, for a
// NAME ending in _BASE64, the file's bytes in base64. In a script, "</script" is written
// "<\/script", which means the same to JavaScript and cannot end the script element early, and a
// source map comment is left out (developer tools would fetch the map it names). The output is
// written whole or not at all.
import { readFileSync, renameSync, writeFileSync } from 'node:fs';

const [template, output, ...pairs] = process.argv.slice(2);
let page = readFileSync(template, 'utf8');
for (const pair of pairs) {
  const [name, file] = pair.split(/=(.*)/s);
  const placeholder = `@${name}@`;
  if (!page.includes(placeholder)) throw new Error(`${template} has no ${placeholder}`);
  let content;
  if (name.endsWith('_BASE64')) {
    content = readFileSync(file).toString('base64');
  } else {
    content = readFileSync(file, 'utf8');
    if (name.endsWith('_JS')) {
      content = content.replaceAll('</script', '<\\/script').replace(/^\/\/# sourceMappingURL=.*$/gm, '');
    }
  }
  page = page.replace(placeholder, () => content);
}
const left = page.match(/@[A-Z0-9_]+@/);
if (left) throw new Error(`${template}: nothing given for ${left[0]}`);
writeFileSync(`${output}.tmp`, page);
renameSync(`${output}.tmp`, output);
