// The TypeScript declarations describe the module: an example that uses
// every export compiles in strict mode, and a misuse does not.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { jsDir } from './helpers.mjs';

function tsc(file) {
  const bin = path.join(jsDir, 'node_modules/typescript/bin/tsc');
  return spawnSync(process.execPath, [bin, '--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', '--lib', 'es2022,dom', file], { cwd: jsDir });
}

test('an example using every export compiles', () => {
  const r = tsc(path.join(jsDir, 'test/types-example.ts'));
  assert.equal(r.status, 0, String(r.stdout) + String(r.stderr));
});

test('wrong use is a type error', () => {
  const file = path.join(jsDir, 'test', `.types-wrong-${process.pid}.ts`);
  try {
    writeFileSync(file, "import { decode } from '../src/index.js';\nexport const n: string = (await decode(new Uint8Array(1))).samples;\n");
    const r = tsc(file);
    assert.notEqual(r.status, 0);
    assert.match(String(r.stdout), /not assignable to type 'string'/);
  } finally {
    rmSync(file, { force: true });
  }
});
