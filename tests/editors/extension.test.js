// The editor extension as the editor would load it: the packed .vsix's manifest, its problem
// matcher against vorn-asm's real error lines, and extension.js run against a stand-in for the
// editor's API (F5 in the demo's source picks the demo's image; attach reaches 127.0.0.1 only).
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const cp = require('node:child_process');
const Module = require('node:module');

const SOURCE = process.env.VORN_SOURCE;
const BUILD = process.env.VORN_BUILD;
const VSIX = process.env.VORN_VSIX;
const VERSION = process.env.VORN_EXTENSION_VERSION;
const MONITOR = path.join(SOURCE, 'guest', 'monitor.asm');

// The .vsix unpacked once: what the editor installs.
const unpacked = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-vsix-'));
cp.execFileSync('unzip', ['-q', VSIX, '-d', unpacked]);
const EXTENSION = path.join(unpacked, 'extension');
const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION, 'package.json'), 'utf8'));

test('the .vsix carries the project version and every file its manifest names', () => {
    assert.strictEqual(manifest.version, VERSION);
    const c = manifest.contributes;
    const named = [manifest.main, c.languages[0].configuration, ...c.grammars.map((g) => g.path)];
    for (const file of named) assert.ok(fs.existsSync(path.join(EXTENSION, file)), `${file} is in the .vsix`);
    assert.strictEqual(c.debuggers[0].type, 'vorn');
    assert.deepStrictEqual(c.debuggers[0].configurationAttributes.launch.required, ['program']);
    assert.deepStrictEqual(c.breakpoints, [{ language: 'vorn-asm' }]);
    // Every launch field the snippets use is one the manifest describes.
    const fields = new Set(['type', 'request', 'name', ...Object.keys(c.debuggers[0].configurationAttributes.launch.properties),
                            ...Object.keys(c.debuggers[0].configurationAttributes.attach.properties)]);
    for (const snippet of c.debuggers[0].configurationSnippets)
        for (const key of Object.keys(snippet.body)) assert.ok(fields.has(key), `${snippet.label}: ${key}`);
});

test("the problem matcher reads vorn-asm's errors and warnings", () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-matcher-'));
    const source = path.join(dir, 'bad.asm');
    fs.writeFileSync(source, '        ORG $1000\n        LDA #1 * 2\n        LDX #NOWHERE\n        FOO 1\n        SYNC\n');
    const run = cp.spawnSync(path.join(BUILD, 'vorn-asm'), [source, '-o', path.join(dir, 'bad.bin')], { encoding: 'utf8' });
    assert.strictEqual(run.status, 1);
    const pattern = manifest.contributes.problemMatchers[0].pattern;
    const regexp = new RegExp(pattern.regexp);
    const problems = (run.stdout + run.stderr).split('\n').filter((l) => l).map((line) => {
        const m = regexp.exec(line);
        assert.ok(m, `the matcher reads "${line}"`);
        return { file: m[pattern.file], line: Number(m[pattern.line]), warning: m[pattern.severity] === 'warning',
                 message: m[pattern.message] };
    });
    for (const p of problems) assert.strictEqual(path.resolve(dir, p.file), source);
    const errors = problems.filter((p) => !p.warning).map((p) => p.line);
    assert.ok(errors.includes(3) && errors.includes(4), `errors on lines 3 and 4: ${JSON.stringify(problems)}`);
    assert.ok(problems.some((p) => p.warning && p.line === 5), 'SYNC warns');
    assert.ok(problems.every((p) => !/^warning:/.test(p.message)), 'a warning is not an error called "warning: ..."');
});

// A stand-in for the editor's API: what extension.js registers, and the few classes it makes.
function fakeEditor(activeFile, workspaceFolder) {
    const registered = {};
    const shown = [];
    class DebugAdapterExecutable { constructor(command, args) { Object.assign(this, { command, args }); } }
    class DebugAdapterServer { constructor(port, host) { Object.assign(this, { port, host }); } }
    const vscode = {
        registered, shown, DebugAdapterExecutable, DebugAdapterServer,
        window: { activeTextEditor: activeFile && { document: { languageId: 'vorn-asm', uri: { fsPath: activeFile } } },
                  showErrorMessage: (m) => shown.push(m) },
        workspace: {
            workspaceFolders: [{ uri: { fsPath: workspaceFolder } }],
            getConfiguration: () => ({ get: () => '' }),
            findFiles: async () => [{ fsPath: path.join(BUILD, 'demo', 'vorn.debug.json') }],
        },
        debug: {
            registerDebugConfigurationProvider: (type, p) => (registered.configurations = { type, p }),
            registerDebugAdapterDescriptorFactory: (type, f) => (registered.adapters = { type, f }),
        },
        tasks: { registerTaskProvider: (type, p) => (registered.tasks = { type, p }) },
        ProcessExecution: class { constructor(process, args) { Object.assign(this, { process, args }); } },
        Task: class { constructor(definition, scope, name, source, execution, matchers) {
            Object.assign(this, { definition, scope, name, source, execution, matchers }); } },
        TaskScope: { Workspace: 2 },
        TaskGroup: { Build: 'build' },
    };
    const resolve = Module._resolveFilename;
    Module._resolveFilename = function (request, ...rest) {
        return request === 'vscode' ? 'vscode' : resolve.call(this, request, ...rest);
    };
    require.cache.vscode = { id: 'vscode', filename: 'vscode', loaded: true, exports: vscode };
    const main = path.join(EXTENSION, manifest.main);
    delete require.cache[require.resolve(main)];
    require(main).activate({ subscriptions: [] });
    Module._resolveFilename = resolve;
    return vscode;
}

test("F5 in the demo's source runs the demo's image; attach reaches 127.0.0.1 only", async () => {
    const editor = fakeEditor(MONITOR, SOURCE);
    const { configurations, adapters, tasks } = editor.registered;
    assert.strictEqual(configurations.type, 'vorn');
    const launch = await configurations.p.resolveDebugConfiguration(undefined, {});
    assert.strictEqual(launch.request, 'launch');
    assert.strictEqual(launch.program, path.join(BUILD, 'demo', 'vorn.bin'));

    const started = adapters.f.createDebugAdapterDescriptor({ configuration: launch });
    assert.deepStrictEqual(started.args, ['--dap']);
    // The source tree's own build when no setting names one.
    assert.strictEqual(started.command, fs.existsSync(path.join(SOURCE, 'build', 'vorn')) ? path.join(SOURCE, 'build', 'vorn') : 'vorn');
    const attached = adapters.f.createDebugAdapterDescriptor({ configuration: { type: 'vorn', request: 'attach', port: 4711 } });
    assert.deepStrictEqual({ ...attached }, { port: 4711, host: '127.0.0.1' });

    // Configurations that cannot start say so instead of starting.
    assert.strictEqual(await configurations.p.resolveDebugConfiguration(undefined, { type: 'vorn', request: 'launch', name: 'x' }), undefined);
    assert.strictEqual(await configurations.p.resolveDebugConfiguration(undefined, { type: 'vorn', request: 'attach', name: 'x' }), undefined);
    assert.strictEqual(editor.shown.length, 2);

    // The assemble task: the edited source, with the listing and debug info beside it.
    const [task] = tasks.p.provideTasks();
    assert.deepStrictEqual(task.matchers, ['$vorn-asm']);
    assert.deepStrictEqual(task.execution.args.slice(0, 5), [MONITOR, '-o', MONITOR.replace(/\.asm$/, '.bin'), '-f', 'image']);
    assert.ok(task.execution.args.includes('--debug-info'));
});

test('F5 in a source no debug info names assembles that source', async () => {
    const other = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-f5-')), 'mine.asm');
    fs.writeFileSync(other, '        END\n');
    const { configurations } = fakeEditor(other, path.dirname(other)).registered;
    const launch = await configurations.p.resolveDebugConfiguration(undefined, {});
    assert.strictEqual(launch.program, other);
});
