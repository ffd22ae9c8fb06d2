#!/usr/bin/env node
// The official unrar library (WebAssembly build, node-unrar-js) run over one archive, for the
// RAR conformance tests. Output, one line each:
//   FILE <size> <encrypted 0|1> <method> <name>    for every member listed
//   EXTRACTED <size> <name>                        for every member extracted (extract mode)
//   ERROR <reason> <message>                       when unrar refuses
// Exit status: 0 done, 1 unrar refused, 2 bad usage, 3 the module is not installed.
'use strict';
const fs = require('fs');
const path = require('path');

let unrar;
try {
  unrar = require('node-unrar-js');
} catch (e) {
  console.log('ERROR MODULE_MISSING node-unrar-js is not installed (npm ci in tests/conformance)');
  process.exit(3);
}

async function main(argv) {
  const [mode, archive, a3, a4] = argv;
  if (!['list', 'extract'].includes(mode) || !archive) {
    console.log('usage: unrar-check.js list ARCHIVE [KEY] | extract ARCHIVE OUTDIR [KEY]');
    return 2;
  }
  const outDir = mode === 'extract' ? a3 : undefined;
  const password = mode === 'extract' ? a4 : a3;
  const data = Uint8Array.from(fs.readFileSync(archive)).buffer;
  try {
    const extractor = await unrar.createExtractorFromData({ data, password });
    for (const h of extractor.getFileList().fileHeaders) {
      console.log(`FILE ${h.unpSize} ${h.flags.encrypted ? 1 : 0} ${h.method} ${h.name}`);
    }
    if (mode === 'extract') {
      for (const f of extractor.extract({ password }).files) {
        const name = f.fileHeader.name;
        if (f.fileHeader.flags.directory) continue;
        // Our archives hold plain names only; anything else is written nowhere.
        if (name !== path.basename(name) || name === '..' || name === '.') {
          console.log(`ERROR BAD_NAME ${name}`);
          return 1;
        }
        fs.writeFileSync(path.join(outDir, name), f.extraction);
        console.log(`EXTRACTED ${f.extraction.length} ${name}`);
      }
    }
    return 0;
  } catch (e) {
    console.log(`ERROR ${e.reason || 'EXCEPTION'} ${e.message}`);
    return 1;
  }
}

main(process.argv.slice(2)).then((code) => process.exit(code));
