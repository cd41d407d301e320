// The editor's side of vorn: it starts `vorn --dap` for a launch, reaches a vorn started with
// --dap-port for an attach, makes a launch configuration when F5 is pressed in a source without
// one, and offers vorn-asm as a task whose errors land in the Problems view. Everything a
// session does is vorn's; this file only says which vorn and where.
'use strict';

const vscode = require('vscode');
const config = require('./config');

function folders() {
    return (vscode.workspace.workspaceFolders || []).map((f) => f.uri.fsPath);
}

function setting(name) {
    return vscode.workspace.getConfiguration('vorn').get(name) || '';
}

const configurations = {
    async resolveDebugConfiguration(folder, debugConfiguration) {
        const c = debugConfiguration;
        if (!c.type && !c.request && !c.name) {
            const editor = vscode.window.activeTextEditor;
            if (!editor || editor.document.languageId !== 'vorn-asm') {
                vscode.window.showErrorMessage('vorn: open a 6809 source, or add a launch configuration');
                return undefined;
            }
            const infos = await vscode.workspace.findFiles('**/*.debug.json', '**/node_modules/**', 50);
            return config.defaultLaunch(editor.document.uri.fsPath, infos.map((u) => u.fsPath));
        }
        if (c.request === 'launch' && !c.program) {
            vscode.window.showErrorMessage('vorn: the launch configuration needs "program"');
            return undefined;
        }
        if (c.request === 'attach' && !Number.isInteger(c.port)) {
            vscode.window.showErrorMessage('vorn: the attach configuration needs "port" (vorn --dap-port N)');
            return undefined;
        }
        return c;
    },
};

const adapters = {
    createDebugAdapterDescriptor(session) {
        const c = session.configuration;
        // Only this machine: vorn listens on 127.0.0.1 alone.
        if (c.request === 'attach') return new vscode.DebugAdapterServer(c.port, '127.0.0.1');
        return new vscode.DebugAdapterExecutable(config.chooseVorn(c.vorn, setting('path'), folders()), ['--dap']);
    },
};

// The source a task assembles: its own, else the vorn-asm file being edited.
function taskSource(definition) {
    if (definition.source) return definition.source;
    const editor = vscode.window.activeTextEditor;
    return editor && editor.document.languageId === 'vorn-asm' ? editor.document.uri.fsPath : '';
}

function assembleTask(definition, scope) {
    const source = taskSource(definition);
    if (!source) return undefined;
    const assembler = setting('assemblerPath') || 'vorn-asm';
    const execution = new vscode.ProcessExecution(assembler, config.assembleArguments(definition, source));
    const task = new vscode.Task(definition, scope || vscode.TaskScope.Workspace, 'assemble ' + source, 'vorn-asm',
                                 execution, ['$vorn-asm']);
    task.group = vscode.TaskGroup.Build;
    return task;
}

const tasks = {
    provideTasks() {
        const task = assembleTask({ type: 'vorn-asm' });
        return task ? [task] : [];
    },
    resolveTask(task) {
        return task.definition.type === 'vorn-asm' ? assembleTask(task.definition, task.scope) : undefined;
    },
};

function activate(context) {
    context.subscriptions.push(
        vscode.debug.registerDebugConfigurationProvider('vorn', configurations),
        vscode.debug.registerDebugAdapterDescriptorFactory('vorn', adapters),
        vscode.tasks.registerTaskProvider('vorn-asm', tasks));
}

function deactivate() {}

module.exports = { activate, deactivate };
