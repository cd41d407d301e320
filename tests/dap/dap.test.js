// vorn --dap driven by the protocol's own test client through sessions on the demo monitor's
// source: breakpoints at source lines, stepping by line and by instruction, memory as the
// debugger shows it, data breakpoints on a port, exceptions, logpoints and hit counts, requests
// that must be refused, and an editor attaching to a running vorn over --dap-port.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const cp = require('node:child_process');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const VORN = process.env.VORN;
const DEMO = process.env.VORN_DEMO;
const SOURCE = process.env.VORN_SOURCE;
const MONITOR = path.join(SOURCE, 'guest', 'monitor.asm');
const IO = path.join(SOURCE, 'guest', 'io.asm');

// The number of the first line of `file` that matches `pattern` (after line `after`), so the
// tests follow the monitor's source as it changes.
function lineOf(file, pattern, after = 0) {
    const lines = fs.readFileSync(file, 'utf8').split('\n');
    for (let i = after; i < lines.length; ++i) if (pattern.test(lines[i])) return i + 1;
    throw new Error(`${file}: no line matches ${pattern}`);
}

const COLD = lineOf(MONITOR, /^COLD\s/);
const FIRST_CRLF = lineOf(MONITOR, /JSR\s+CRLF/, COLD);
const SECOND_CRLF = lineOf(MONITOR, /JSR\s+CRLF/, FIRST_CRLF);
const CRLF = lineOf(IO, /^CRLF\s/);
// JSR PRINTI takes its text inline and returns past it, onto the BRA after the text.
const PRINTI_CALL = lineOf(MONITOR, /JSR\s+PRINTI/, SECOND_CRLF);
const AFTER_PRINTI = lineOf(MONITOR, /BRA\s+MAIN/, PRINTI_CALL);

// A copy of the demo's files for each session, so nothing a test does reaches build/demo.
const scratch = [];
process.on('exit', () => scratch.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));
function guestDirectory() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-dap-test-'));
    scratch.push(dir);
    for (const name of ['vorn.bin', 'vorn.debug.json', 'startup.txt', 'demo.dsk'])
        fs.copyFileSync(path.join(DEMO, name), path.join(dir, name));
    return dir;
}

function launchArgs(dir, extra = {}) {
    return { program: path.join(dir, 'vorn.bin'), cwd: dir, ...extra };
}

async function session(t) {
    const dc = new DebugClient(VORN, '--dap', 'vorn');
    dc.defaultTimeout = 10000;
    await dc.start();
    t.after(() => dc.stop());
    return dc;
}

// Launches stopped at the first instruction, with `configure` run before configurationDone.
async function launchStopped(dc, dir, configure = async () => {}) {
    const stopped = dc.waitForEvent('stopped');
    await Promise.all([
        dc.waitForEvent('initialized').then(configure).then(() => dc.configurationDoneRequest()),
        dc.launch(launchArgs(dir, { stopOnEntry: true })),
    ]);
    const event = await stopped;
    assert.strictEqual(event.body.reason, 'entry');
}

async function top(dc) {
    const trace = await dc.stackTraceRequest({ threadId: 1 });
    return trace.body.stackFrames;
}

async function stepAndWait(dc, request, args = {}) {
    const stopped = dc.waitForEvent('stopped');
    await request.call(dc, { threadId: 1, ...args });
    return stopped;
}

// The bytes of the debugger's `mem` dump, as the debug console shows it.
function memBytes(text) {
    const bytes = [];
    for (const line of text.split('\n')) {
        const m = /^[0-9A-F]{4}  ((?:[0-9A-F]{2} )*[0-9A-F]{2})/.exec(line);
        if (m) for (const b of m[1].split(' ')) bytes.push(parseInt(b, 16));
    }
    return bytes;
}

async function readBytes(dc, address, count) {
    const r = await dc.customRequest('readMemory', { memoryReference: address, count });
    return [...Buffer.from(r.body.data || '', 'base64')];
}

async function register(dc, name) {
    const r = await dc.variablesRequest({ variablesReference: 1 });
    return r.body.variables.find((v) => v.name === name).value;
}

test('a breakpoint at a source line stops there, and stepping goes by source line', async (t) => {
    const dc = await session(t);
    const dir = guestDirectory();
    await dc.hitBreakpoint(launchArgs(dir), { path: MONITOR, line: FIRST_CRLF });

    // Over the call: the next line of the same routine.
    await stepAndWait(dc, dc.nextRequest);
    let frames = await top(dc);
    assert.strictEqual(frames[0].line, SECOND_CRLF);
    assert.strictEqual(frames[0].source.path, MONITOR);

    // Into the call: the routine's first line, with the call beneath it in the stack.
    await stepAndWait(dc, dc.stepInRequest);
    frames = await top(dc);
    assert.strictEqual(frames[0].source.path, IO);
    assert.strictEqual(frames[0].line, CRLF);
    assert.strictEqual(frames[0].name, 'CRLF');
    assert.strictEqual(frames[1].source.path, MONITOR);
    assert.strictEqual(frames[1].line, SECOND_CRLF);

    // One instruction: PC moves by the length of the one at CRLF, still in io.asm.
    const before = parseInt((await register(dc, 'PC')).slice(1), 16);
    const dis = await dc.disassembleRequest({ memoryReference: '0x' + before.toString(16), instructionCount: 1 });
    const length = dis.body.instructions[0].instructionBytes.split(' ').length;
    await stepAndWait(dc, dc.stepInRequest, { granularity: 'instruction' });
    assert.strictEqual(parseInt((await register(dc, 'PC')).slice(1), 16), before + length);

    // Out: back in the caller, past the call.
    await stepAndWait(dc, dc.stepOutRequest);
    frames = await top(dc);
    assert.strictEqual(frames[0].source.path, MONITOR);
    assert.ok(frames[0].line > SECOND_CRLF, `out of CRLF at line ${frames[0].line}`);
});

test('stepping over a call that returns past its inline text stops on the line after the text', async (t) => {
    const dc = await session(t);
    await dc.hitBreakpoint(launchArgs(guestDirectory()), { path: MONITOR, line: PRINTI_CALL });
    await stepAndWait(dc, dc.nextRequest);
    assert.strictEqual((await top(dc))[0].line, AFTER_PRINTI);
    const screen = (await dc.evaluateRequest({ expression: 'screen', context: 'repl' })).body.result;
    assert.match(screen, /vorn demo monitor/);
});

async function registers(dc) {
    const r = await dc.variablesRequest({ variablesReference: 1 });
    return Object.fromEntries(r.body.variables.map((v) => [v.name, v.value]));
}

test('going back: a line, an instruction, to the last breakpoint, with the machine as it was', async (t) => {
    const dc = await session(t);
    await dc.hitBreakpoint(launchArgs(guestDirectory()), { path: MONITOR, line: PRINTI_CALL });
    const atBreak = await registers(dc);
    const screen = async () => (await dc.evaluateRequest({ expression: 'screen', context: 'repl' })).body.result;
    const screenAtBreak = await screen();

    // Over the call, which prints the banner and returns past its inline text, then back over it.
    await stepAndWait(dc, dc.nextRequest);
    assert.strictEqual((await top(dc))[0].line, AFTER_PRINTI);
    assert.match(await screen(), /vorn demo monitor/);
    let event = await stepAndWait(dc, dc.stepBackRequest);
    assert.strictEqual(event.body.reason, 'step');
    assert.strictEqual((await top(dc))[0].line, PRINTI_CALL);
    assert.deepStrictEqual(await registers(dc), atBreak);
    assert.strictEqual(await screen(), screenAtBreak);

    // Into PRINTI and on two instructions; one instruction back is where the one before began.
    await stepAndWait(dc, dc.stepInRequest);
    await stepAndWait(dc, dc.stepInRequest, { granularity: 'instruction' });
    const second = await registers(dc);
    await stepAndWait(dc, dc.stepInRequest, { granularity: 'instruction' });
    await stepAndWait(dc, dc.stepBackRequest, { granularity: 'instruction' });
    assert.deepStrictEqual(await registers(dc), second);

    // Back to the breakpoint the guest last stopped at.
    event = await stepAndWait(dc, dc.reverseContinueRequest);
    assert.strictEqual(event.body.reason, 'breakpoint');
    assert.deepStrictEqual(await registers(dc), atBreak);
    // And forward again from there as if it had never gone back.
    await stepAndWait(dc, dc.nextRequest);
    assert.strictEqual((await top(dc))[0].line, AFTER_PRINTI);
    assert.match(await screen(), /vorn demo monitor/);
});

test('a launch of a source assembles it, or says why it does not', async (t) => {
    const dc = await session(t);
    const dir = guestDirectory();
    await dc.initializeRequest();
    // Without the directory of ports.inc the monitor does not assemble: refused, the errors said.
    const said = dc.waitForEvent('output');
    await assert.rejects(dc.launchRequest({ program: MONITOR, cwd: dir }), /does not assemble/);
    const error = (await said).body;
    assert.strictEqual(error.category, 'stderr');
    assert.match(error.output, /monitor\.asm:\d+: cannot open include file "ports\.inc"/);

    const stopped = dc.waitForEvent('stopped');
    await Promise.all([
        dc.waitForEvent('initialized').then(() => dc.setBreakpointsRequest({ source: { path: IO }, breakpoints: [{ line: CRLF }] }))
            .then(() => dc.configurationDoneRequest()),
        dc.launchRequest({ program: MONITOR, cwd: dir, includeDirs: [process.env.VORN_GUEST_INCLUDE] }),
    ]);
    assert.strictEqual((await stopped).body.reason, 'breakpoint');
    const frames = await top(dc);
    assert.strictEqual(frames[0].source.path, IO);
    assert.strictEqual(frames[0].line, CRLF);
});

test('memory as the debugger shows it, registers and flags as variables, the screen headless', async (t) => {
    const dc = await session(t);
    await launchStopped(dc, guestDirectory());

    const mem = await dc.evaluateRequest({ expression: 'mem CD00 40', context: 'repl' });
    const shown = memBytes(mem.body.result);
    assert.strictEqual(shown.length, 0x40);
    assert.deepStrictEqual(await readBytes(dc, '0xCD00', 0x40), shown);

    await dc.customRequest('writeMemory', { memoryReference: '0x1000', data: Buffer.from([1, 2, 3]).toString('base64') });
    assert.deepStrictEqual(await readBytes(dc, '0x1000', 3), [1, 2, 3]);
    assert.deepStrictEqual(memBytes((await dc.evaluateRequest({ expression: 'mem 1000 3', context: 'repl' })).body.result),
                           [1, 2, 3]);

    await dc.setVariableRequest({ variablesReference: 1, name: 'X', value: '$1234' });
    assert.strictEqual(await register(dc, 'X'), '$1234');
    await dc.setVariableRequest({ variablesReference: 2, name: 'C', value: '1' });
    const flags = (await dc.variablesRequest({ variablesReference: 2 })).body.variables;
    assert.strictEqual(flags.find((f) => f.name === 'C').value, '1');
    assert.match(await register(dc, 'CC'), /C$/);
    const watch = await dc.evaluateRequest({ expression: '[1001]', context: 'watch' });
    assert.strictEqual(watch.body.result, '$02');

    // The disassembly view asks for rows from before an address: exactly as many, the address's
    // own in its place, each row where the one before it ends, even where data lies before.
    for (const at of ['CRLF', 'GETCH', '0xCD00']) {
        const dis = await dc.disassembleRequest({ memoryReference: at, instructionOffset: -6, instructionCount: 12 });
        const rows = dis.body.instructions;
        assert.strictEqual(rows.length, 12, at);
        const want = (await dc.evaluateRequest({ expression: at, context: 'watch' })).body.result;
        assert.strictEqual(parseInt(rows[6].address, 16), parseInt(want.slice(1), 16), at);
        for (let i = 1; i < rows.length; ++i)
            assert.strictEqual(parseInt(rows[i].address, 16),
                               parseInt(rows[i - 1].address, 16) + rows[i - 1].instructionBytes.split(' ').length, `${at} row ${i}`);
    }

    // Let the monitor draw its prompt, then read the screen without a terminal.
    await dc.continueRequest({ threadId: 1 });
    let screen = '';
    for (let i = 0; i < 100 && !/HELP/.test(screen); ++i) {
        await new Promise((r) => setTimeout(r, 50));
        screen = (await dc.evaluateRequest({ expression: 'screen', context: 'repl' })).body.result;
    }
    assert.match(screen, /vorn demo monitor/);
});

test('a data breakpoint on a port stops at the access', async (t) => {
    const dc = await session(t);
    await launchStopped(dc, guestDirectory(), async () => {
        const info = await dc.dataBreakpointInfoRequest({ name: 'CONDAT' });
        assert.strictEqual(info.body.dataId, 'E005');
        const set = await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId, accessType: 'write' }] });
        assert.strictEqual(set.body.breakpoints[0].verified, true);
    });
    const event = await stepAndWait(dc, dc.continueRequest);
    assert.strictEqual(event.body.reason, 'data breakpoint');
    assert.match(event.body.description, /wrote E005/);
    const frames = await top(dc);
    assert.strictEqual(frames[0].source.path, IO);  // the monitor writes the terminal in io.asm
});

test('exceptions, logpoints and hit counts', async (t) => {
    const dc = await session(t);
    await launchStopped(dc, guestDirectory(), async () => {
        await dc.setExceptionBreakpointsRequest({ filters: ['swi'] });
        // The second call of CRLF comes from the second JSR CRLF.
        await dc.setBreakpointsRequest({ source: { path: IO }, breakpoints: [{ line: CRLF, hitCondition: '2' }] });
    });
    let event = await stepAndWait(dc, dc.continueRequest);
    assert.strictEqual(event.body.reason, 'breakpoint');
    let frames = await top(dc);
    assert.strictEqual(frames[0].line, CRLF);
    assert.strictEqual(frames[1].line, SECOND_CRLF);

    // A logpoint says where it was and lets the guest go on.
    const said = dc.assertOutput('console', 'CRLF with S=$');
    await dc.setBreakpointsRequest({ source: { path: IO }, breakpoints: [{ line: CRLF, logMessage: 'CRLF with S={S}' }] });
    await dc.continueRequest({ threadId: 1 });
    await said;

    // A program of one SWI, started from the monitor's prompt.
    await stepAndWait(dc, dc.pauseRequest);
    await dc.customRequest('writeMemory', { memoryReference: '0x1000', data: Buffer.from([0x3F]).toString('base64') });
    await dc.setBreakpointsRequest({ source: { path: IO }, breakpoints: [] });
    const caught = dc.waitForEvent('stopped');
    await dc.evaluateRequest({ expression: 'type GO 1000', context: 'repl' });
    await dc.continueRequest({ threadId: 1 });
    event = await caught;
    assert.strictEqual(event.body.reason, 'exception');
    assert.strictEqual(await register(dc, 'PC'), '$1000');
    const info = await dc.exceptionInfoRequest({ threadId: 1 });
    assert.strictEqual(info.body.exceptionId, 'swi');
});

test('bad requests get error responses and change nothing', async (t) => {
    const dc = await session(t);
    await launchStopped(dc, guestDirectory());
    const memory = await readBytes(dc, '0xDFFC', 16);
    const a = await register(dc, 'A');

    const refused = [
        () => dc.customRequest('writeMemory', { memoryReference: '0xDFFC', data: Buffer.alloc(16, 0x55).toString('base64') }),
        () => dc.customRequest('writeMemory', { memoryReference: '0xFFFF', data: Buffer.alloc(2).toString('base64') }),
        () => dc.customRequest('readMemory', { memoryReference: 'nowhere', count: 4 }),
        () => dc.setVariableRequest({ variablesReference: 1, name: 'A', value: 'zz' }),
        () => dc.setVariableRequest({ variablesReference: 2, name: 'Z', value: '7' }),
        () => dc.setVariableRequest({ variablesReference: 99, name: 'A', value: '1' }),
        () => dc.evaluateRequest({ expression: 'frobnicate', context: 'repl' }),
        () => dc.evaluateRequest({ expression: 'nowhere', context: 'watch' }),
        () => dc.setExceptionBreakpointsRequest({ filters: ['everything'] }),
        () => dc.customRequest('noSuchRequest'),
        () => dc.launchRequest(launchArgs(guestDirectory())),
    ];
    for (const request of refused) await assert.rejects(request());

    assert.deepStrictEqual(await readBytes(dc, '0xDFFC', 16), memory);
    assert.strictEqual(await register(dc, 'A'), a);

    // Breakpoints that cannot be set say why, and stop nothing.
    const r = await dc.setBreakpointsRequest({ source: { path: '/nowhere/else.asm' }, breakpoints: [{ line: 3 }] });
    assert.strictEqual(r.body.breakpoints[0].verified, false);
    const c = await dc.setBreakpointsRequest({ source: { path: MONITOR }, breakpoints: [{ line: FIRST_CRLF, condition: 'A=>' }] });
    assert.strictEqual(c.body.breakpoints[0].verified, false);
    const h = await dc.setBreakpointsRequest({ source: { path: MONITOR }, breakpoints: [{ line: FIRST_CRLF, hitCondition: 'often' }] });
    assert.strictEqual(h.body.breakpoints[0].verified, false);
    const d = await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: 'ZZZZ', accessType: 'write' }] });
    assert.strictEqual(d.body.breakpoints[0].verified, false);
    const list = await dc.evaluateRequest({ expression: 'info break', context: 'repl' });
    assert.match(list.body.result, /No breakpoints/);
});

test('an editor attaches to a running vorn over --dap-port and leaves it running', async (t) => {
    const dir = guestDirectory();
    const vorn = cp.spawn(VORN, ['--headless', '--dir', dir, '--dap-port', '0'], { stdio: ['pipe', 'ignore', 'pipe'] });
    t.after(() => vorn.kill());
    const port = await new Promise((resolve, reject) => {
        let err = '';
        vorn.stderr.on('data', (d) => {
            err += d;
            const m = /listens on 127\.0\.0\.1:(\d+)/.exec(err);
            if (m) resolve(Number(m[1]));
        });
        vorn.on('exit', () => reject(new Error('vorn ended: ' + err)));
    });
    const dc = new DebugClient(VORN, '--dap', 'vorn');
    await dc.start(port);
    await dc.initializeRequest();
    await Promise.all([dc.waitForEvent('initialized'), dc.attachRequest({})]);
    await dc.configurationDoneRequest();
    await assert.rejects(dc.stepBackRequest({ threadId: 1 }), /running/);
    await new Promise((r) => setTimeout(r, 100));
    const event = await stepAndWait(dc, dc.pauseRequest);
    assert.strictEqual(event.body.reason, 'pause');
    assert.ok((await top(dc)).length >= 1);
    // The history began when the editor came: one instruction back is there.
    const pc = await register(dc, 'PC');
    await stepAndWait(dc, dc.stepBackRequest, { granularity: 'instruction' });
    await stepAndWait(dc, dc.stepInRequest, { granularity: 'instruction' });
    assert.strictEqual(await register(dc, 'PC'), pc);
    await dc.disconnectRequest({});
    dc.stopAdapter();
    // Still running, and another editor can come.
    await new Promise((r) => setTimeout(r, 200));
    assert.strictEqual(vorn.exitCode, null);
    const again = new DebugClient(VORN, '--dap', 'vorn');
    await again.start(port);
    const init = await again.initializeRequest();
    assert.strictEqual(init.body.supportsConfigurationDoneRequest, true);
    await again.disconnectRequest({});
    again.stopAdapter();
});
