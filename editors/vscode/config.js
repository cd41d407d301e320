// What the extension decides without the editor: which vorn to start, which image runs a source
// the user pressed F5 in, and the vorn-asm command line of the assemble task. Kept apart from
// extension.js so that node can test it without an editor.
'use strict';

const fs = require('fs');
const path = require('path');

// The vorn to start: the launch configuration's, the setting's, a build tree's in the workspace
// (build/vorn, as ./run leaves it), else vorn on PATH.
function chooseVorn(fromConfig, fromSetting, workspaceFolders, exists = fs.existsSync) {
    if (fromConfig) return fromConfig;
    if (fromSetting) return fromSetting;
    for (const folder of workspaceFolders || []) {
        const built = path.join(folder, 'build', 'vorn');
        if (exists(built)) return built;
    }
    return 'vorn';
}

// The files a debug-info file names, as absolute paths.
function debugInfoFiles(infoPath, text) {
    let info;
    try {
        info = JSON.parse(text);
    } catch (e) {
        return [];
    }
    if (!info || info.format !== 'vorn-debug-info' || !Array.isArray(info.files)) return [];
    const base = typeof info.directory === 'string' && info.directory ? info.directory : path.dirname(infoPath);
    return info.files.filter((f) => typeof f === 'string').map((f) => path.resolve(base, f));
}

// F5 in a source with no launch configuration: the system image whose debug info names this
// source (vorn.bin beside vorn.debug.json), so the breakpoints set in it stop; else the source
// itself, which vorn assembles for the run.
function programForSource(source, debugInfoPaths, read = (p) => fs.readFileSync(p, 'utf8'), exists = fs.existsSync) {
    const wanted = path.resolve(source);
    for (const infoPath of debugInfoPaths) {
        let text;
        try {
            text = read(infoPath);
        } catch (e) {
            continue;
        }
        if (!debugInfoFiles(infoPath, text).includes(wanted)) continue;
        const image = infoPath.replace(/\.debug\.json$/, '.bin');
        if (image !== infoPath && exists(image)) return { program: image, debugInfo: infoPath };
    }
    return { program: wanted };
}

// The launch configuration F5 makes when there is none.
function defaultLaunch(source, debugInfoPaths, read, exists) {
    return {
        type: 'vorn',
        request: 'launch',
        name: 'vorn: run ' + path.basename(source),
        ...programForSource(source, debugInfoPaths, read, exists),
        stopOnEntry: false,
    };
}

// vorn-asm's arguments for the assemble task: the image, a listing and the debug info beside
// the source.
function assembleArguments(task, source) {
    const stem = source.replace(/\.[^./\\]+$/, '');
    const args = [source, '-o', task.output || stem + '.bin', '-f', task.format || 'image',
                  '-l', stem + '.lst', '--debug-info', task.debugInfo || stem + '.debug.json'];
    for (const dir of task.includeDirs || []) args.push('-I', dir);
    return args;
}

module.exports = { chooseVorn, debugInfoFiles, programForSource, defaultLaunch, assembleArguments };
