// The page around the machine: drawing the terminal, keys and paste, the menu, the drive panel,
// the printer, the guest's files kept in the browser (IndexedDB), saved states, links that set a
// machine up, the key bar for touch screens and the debugger panel.
//
// The machine runs in turns (web_run): while the guest is busy the next turn is queued as a task
// of its own, so keys and drawing get their chance between turns; once the guest waits for a key
// nothing is queued until an event arrives, so a waiting guest costs no processor time.
"use strict";

const CMD = { EXIT: 40001, ABORT: 40002, RESET: 40003, FLUSH: 40007, SUSPEND: 40008,
              ABOUT: 40009, CAPSWITCH: 40011, AUTODATE: 40012 };
const RUN_BUSY = 0, RUN_IDLE = 1, RUN_ENDED = 2;
const TURN_MS = 8;           // one turn while the guest is busy: well inside a frame
const ROWS = 24, COLS = 80;
const CELL_W = 8, CELL_H = 13;  // the desktop window's cell, which sets the screen's shape
const COLOR = { normal: "#00ff00", highlight: "#ff00ff", cursor: "#ff0000", cellBg: "#040000",
                window: "#000000" };
const DIR = "/vorn";         // the guest's current directory, kept in IndexedDB
const DEMO_FILES = ["vorn.bin", "startup.txt", "demo.dsk"];
const FONT = '"DejaVu Sans Mono", monospace';

const page = {
  module: null,
  running: false,
  queued: false,
  paused: false,          // the About box is open: the guest stands still, as under a modal box
  drawQueued: false,
  lastCells: null,
  lastCursor: -1,
  driveChanged: [0, 0, 0, 0],
  saving: Promise.resolve(),
  promptMs: null,
  stored: false,          // the directory is kept in IndexedDB
  startedMs: null,        // when the machine last started and ended (performance.now())
  endedMs: null,
  drawnMs: null,          // when the screen was last drawn
  unsavedTimer: null,     // set while changed drives wait to be kept under .unsaved/
  fromLink: false,        // the machine was set up by a link: nothing of it is stored
  typed: [],              // the keys typed since the machine started, for Share
  back: 0,                // rows scrolled back into the scrollback (0: the live screen)
  ctrlHeld: false,        // the key bar's sticky Ctrl
  paceTimer: null,
  keepTimer: null,        // set while the machine waits to be kept for the next visit
  keptMs: null,           // when it was last kept
  touched: false,         // anything done to the machine since it booted (keys, menu, mounts, a state)
};
window.vornPage = page;  // for the tests and the benchmark page

const $ = (id) => document.getElementById(id);

// ---- The run loop ----

const channel = new MessageChannel();
channel.port1.onmessage = () => { page.queued = false; turn(); };

function wake() {
  if (!page.running || page.queued || page.paused) return;
  page.queued = true;
  channel.port2.postMessage(0);
}

function turn() {
  if (!page.running || page.paused) return;
  const result = page.module._web_run(TURN_MS);
  afterTurn();
  if (result === RUN_BUSY) wake();
  else if (result === RUN_ENDED) machineEnded();
  else {
    // Ahead of the clock --speed sets: the next turn when the time has come.
    const wait = page.module._web_pace_wait_ms();
    if (wait > 0) {
      clearTimeout(page.paceTimer);
      page.paceTimer = setTimeout(wake, wait);
    } else {
      // From opening the page (the clock's origin) to the guest's first wait for a key.
      if (page.promptMs === null) page.promptMs = performance.now();
      keepSoon();
    }
  }
}

function afterTurn() {
  queueDraw();
  updateDrives();
  if (!$("debugger").hidden) updateDebugger();
}

function machineEnded() {
  page.running = false;
  page.endedMs = performance.now();
  setStatus("The machine has ended. Restart starts it again.");
  draw();  // its last screen (the write-back report) is there as soon as it has ended
  updateDrives();
  storeUnsaved();  // Exit wrote them back, Abort dropped them: none is left unsaved
}

function startMachine() {
  page.startedMs = performance.now();
  page.endedMs = null;
  const code = page.module._web_start();
  page.running = page.module._web_running() !== 0;
  page.driveChanged = [0, 0, 0, 0];
  page.typed = [];
  page.touched = false;
  page.back = 0;
  if (page.running) page.module._web_set_speed(Number($("speed").value));
  setStatus(code === 0 ? "" : "vorn.bin is too short for a guest system image (8 header bytes " +
            "and the 16384 bytes of 0xC000-0xFFFF); load another one.");
  syncMenu();
  queueDraw();
  updateDrives();
  wake();
}

// Ends a running machine as Exit does, then starts it on whatever vorn.bin now holds.
function restartMachine() {
  page.module._web_stop();
  startMachine();
  storeUnsaved();  // the stop wrote every changed drive back
}

// ---- Drawing ----

const canvas = $("cells");
const ctx = canvas.getContext("2d");
const screenText = $("screen-text");
const cell = { w: CELL_W, h: CELL_H, baseline: 10, dpr: 1 };

// Cells of whole device pixels, as large as the window allows, in the desktop window's shape.
function layout() {
  const dpr = window.devicePixelRatio || 1;
  const full = Boolean(document.fullscreenElement) || document.body.classList.contains("embed");
  // The window's own width: a phone's innerWidth grows with whatever is too wide, the screen too.
  const width = document.documentElement.clientWidth || window.innerWidth;
  const height = document.documentElement.clientHeight || window.innerHeight;
  const small = width <= 900;  // the panels stack under the screen: it takes the width
  const availW = Math.max(240, width - (full ? 0 : small ? 8 : 16));
  const availH = Math.max(160, height - (full ? 0 : $("menu").offsetHeight + 24));
  const byWidth = availW / (COLS * CELL_W);
  const scale = small && !full ? byWidth : Math.min(byWidth, availH / (ROWS * CELL_H));
  let h = Math.max(8, Math.floor(CELL_H * scale * dpr));
  let w = Math.max(5, Math.round(h * CELL_W / CELL_H));
  // Rounding the width up must not make the screen wider than the window.
  while (h > 8 && w * COLS > availW * dpr) w = Math.max(5, Math.round(--h * CELL_W / CELL_H));
  Object.assign(cell, { w, h, dpr });
  canvas.width = w * COLS;
  canvas.height = h * ROWS;
  canvas.style.width = `${canvas.width / dpr}px`;
  canvas.style.height = `${canvas.height / dpr}px`;
  // The font's em square is the cell; the baseline sits as the desktop window puts it.
  ctx.font = `${h}px ${FONT}`;
  const m = ctx.measureText("Mg");
  const ascent = m.fontBoundingBoxAscent || h * 0.76, descent = m.fontBoundingBoxDescent || h * 0.24;
  cell.baseline = Math.round(h - (descent * h + (ascent + descent) / 2) / (ascent + descent));
  // The text above the canvas: one character per cell, one line per row.
  const advance = ctx.measureText("M").width / h;
  screenText.style.fontSize = `${w / dpr / advance}px`;
  screenText.style.lineHeight = `${h / dpr}px`;
  screenText.style.width = canvas.style.width;
  screenText.style.height = canvas.style.height;
  page.lastCells = null;
  queueDraw();
  // A resize can be reported before the new pixel ratio is (a zoom, an emulated screen): look
  // once more shortly after, so the cells never stay at the old ratio.
  clearTimeout(page.ratioCheck);
  page.ratioCheck = setTimeout(() => {
    if ((window.devicePixelRatio || 1) !== cell.dpr) layout();
  }, 100);
}

// A new zoom or a window moved to another screen changes the pixels per cell without a resize.
function watchPixelRatio() {
  matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener("change", () => {
    layout();
    watchPixelRatio();
  }, { once: true });
}

function queueDraw() {
  if (page.drawQueued) return;
  page.drawQueued = true;
  requestAnimationFrame(draw);
}

function cellChar(byte) {
  const ch = byte & 0x7f;
  return ch < 0x20 || ch === 0x7f ? " " : String.fromCharCode(ch);
}

// Draws whatever changed since the last frame: cells on their background, then the cursor.
function draw() {
  page.drawQueued = false;
  const M = page.module;
  const at = page.back > 0 ? M._web_view_cells(page.back) : M._web_screen_cells();
  const cells = M.HEAPU8.subarray(at, at + ROWS * COLS);
  const cursor = page.back > 0 ? -1 : M._web_cursor_row() * COLS + M._web_cursor_col();
  const marker = $("scrolled-back");
  marker.hidden = page.back === 0;
  marker.textContent = page.back ? `${page.back} lines back` : "";
  const last = page.lastCells;
  if (last && cursor === page.lastCursor && cells.every((b, i) => b === last[i])) return;
  ctx.font = `${cell.h}px ${FONT}`;
  ctx.textBaseline = "alphabetic";
  const lines = [];
  for (let row = 0; row < ROWS; ++row) {
    let line = "";
    for (let col = 0; col < COLS; ++col) {
      const i = row * COLS + col;
      const byte = cells[i], ch = cellChar(byte);
      line += ch;
      if (last && last[i] === byte && i !== cursor && i !== page.lastCursor) continue;
      const x = col * cell.w, y = row * cell.h;
      const atCursor = i === cursor;
      ctx.fillStyle = atCursor ? COLOR.cursor : COLOR.cellBg;
      ctx.fillRect(x, y, cell.w, cell.h);
      if (ch !== " ") {
        // Held to its cell: the tallest glyphs reach a pixel past an em, into the row above.
        ctx.save();
        ctx.beginPath();
        ctx.rect(x, y, cell.w, cell.h);
        ctx.clip();
        ctx.fillStyle = atCursor ? COLOR.cellBg : (byte & 0x80 ? COLOR.highlight : COLOR.normal);
        ctx.fillText(ch, x, y + cell.baseline);
        ctx.restore();
      }
    }
    lines.push(line.replace(/ +$/, ""));
  }
  const text = lines.join("\n");
  if (screenText.textContent !== text) screenText.textContent = text;
  page.lastCells = Uint8Array.from(cells);
  page.lastCursor = cursor;
  page.drawnMs = performance.now();
}

// ---- Keys and paste ----

// The byte the desktop window delivers for a key (KeyboardEvent.key), or -1 for none. Alt (or
// the system key) makes it the menu's, as it would be in the window.
function consoleCharForKey(key, ctrl, alt) {
  if (alt) return -1;
  switch (key) {
    case "Enter": return ctrl ? 0x0a : 0x0d;
    case "Backspace": return ctrl ? 0x7f : 0x08;
    case "Tab": return ctrl ? -1 : 0x09;
    case "Escape": return 0x1b;
    case "Delete": return 0x08;  // erases as Backspace does, as in the terminal front end
  }
  if ([...key].length !== 1) return -1;  // a named key: arrows, function keys and the like
  if (ctrl) {
    const k = key.toLowerCase();
    if (k >= "a" && k <= "z") return k.charCodeAt(0) - 0x60;
    if (k === "[" || k === "\\" || k === "]") return k.charCodeAt(0) - 0x40;
    return -1;
  }
  const code = key.codePointAt(0);
  // Only Latin-1 fits the one byte the guest reads; control codes come only from the keys above.
  return code < 0x20 || code === 0x7f || code > 0xff ? -1 : code;
}

page.consoleCharForKey = consoleCharForKey;
page.pastedBytes = pastedBytes;

function typeBytes(bytes, raw = false) {
  if (!page.running) return;
  page.touched = true;
  // The key bar's Ctrl makes the next key a control code.
  if (page.ctrlHeld && bytes.length && !raw) {
    const b = bytes[0] | 0x20;
    if (b >= 0x61 && b <= 0x7a) bytes = [b - 0x60, ...bytes.slice(1)];
    setCtrl(false);
  }
  if (page.back) {
    page.back = 0;
    queueDraw();
  }
  for (const b of bytes) page.module._web_key(b);
  if (page.typed.length < SHARE_TYPED_MAX) page.typed.push(...bytes);
  wake();
}

// Pasted text as typed keys: each line end one Enter, tabs kept, other control codes and what
// Latin-1 does not hold left out.
function pastedBytes(text) {
  const bytes = [];
  for (const ch of text.replace(/\r\n?/g, "\n")) {
    const code = ch.codePointAt(0);
    if (code === 0x0a) bytes.push(0x0d);
    else if (code === 0x09 || (code >= 0x20 && code <= 0xff && code !== 0x7f)) bytes.push(code);
  }
  return bytes;
}

// ---- The key map ----
//
// The desktop's --keymap files, read by its own parser: the cursor and function keys send the
// bytes the map gives them, and the key bar shows the keys it defines. Without one they send
// nothing (Delete types Backspace), as in the window. The map is kept for the next visit.

const KEYMAP_FILE = ".keymap";
// The map's keys in its own order, with what KeyboardEvent.key calls them and the key bar's label.
const MAP_KEYS = [
  ["ArrowUp", "\u2191"], ["ArrowDown", "\u2193"], ["ArrowRight", "\u2192"], ["ArrowLeft", "\u2190"],
  ["Home", "Home"], ["End", "End"], ["PageUp", "PgUp"], ["PageDown", "PgDn"], ["Insert", "Ins"],
  ["Delete", "Del"], ["F1", "F1"], ["F2", "F2"], ["F3", "F3"], ["F4", "F4"], ["F5", "F5"],
  ["F6", "F6"], ["F7", "F7"], ["F8", "F8"], ["F9", "F9"], ["F10", "F10"], ["F11", "F11"],
  ["F12", "F12"], ["BackTab", "BackTab"],
];
const MAP_DELETE = 9, MAP_BACK_TAB = 22;
const MAP_SHIFT = 1, MAP_ALT = 2, MAP_CTRL = 4;

function keymapBytes(key, modifiers) {
  const M = page.module;
  const size = M._web_keymap_size(key, modifiers);
  const at = M._web_keymap_bytes(key, modifiers);
  return Array.from(M.HEAPU8.subarray(at, at + size));
}

// A key event the map has bytes for: sends them and says so.
function keymapKey(e) {
  if (!page.module) return false;
  let key = MAP_KEYS.findIndex(([name]) => name === e.key);
  let modifiers = (e.shiftKey ? MAP_SHIFT : 0) | (e.altKey ? MAP_ALT : 0) | (e.ctrlKey ? MAP_CTRL : 0);
  if (e.key === "Tab" && e.shiftKey) {
    key = MAP_BACK_TAB;
    modifiers &= ~MAP_SHIFT;
  }
  if (key < 0) return false;
  const bytes = keymapBytes(key, modifiers);
  if (!bytes.length) return false;
  e.preventDefault();
  typeBytes(bytes, true);
  return true;
}

function loadKeymap(name) {
  return withString(path(name), (p) => page.module.UTF8ToString(page.module._web_keymap_load(p)));
}

// The key bar gets a key for each key the map gives bytes without a modifier (the bar's Ctrl
// holds Ctrl for the next one); Del, already there, takes the map's Delete.
function showKeymapKeys() {
  const bar = $("keymap-keys");
  bar.replaceChildren();
  MAP_KEYS.forEach(([, label], key) => {
    if (key === MAP_DELETE || !keymapBytes(key, 0).length) return;
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.dataset.mapKey = key;
    bar.append(button);
  });
  $("keymap-clear").disabled = !page.module.FS.analyzePath(path(KEYMAP_FILE)).exists;
}

function pressMapKey(key) {
  const modifiers = page.ctrlHeld ? MAP_CTRL : 0;
  setCtrl(false);
  const bytes = keymapBytes(key, modifiers);
  if (bytes.length) typeBytes(bytes, true);
}

$("keymap-keys").addEventListener("click", (e) => {
  if (e.target instanceof HTMLButtonElement) pressMapKey(Number(e.target.dataset.mapKey));
});

$("keymap-file").addEventListener("change", async (e) => {
  const file = e.target.files[0];
  e.target.value = "";
  if (!file) return;
  const FS = page.module.FS;
  const kept = FS.analyzePath(path(KEYMAP_FILE)).exists ? FS.readFile(path(KEYMAP_FILE)) : null;
  FS.writeFile(path(KEYMAP_FILE), new Uint8Array(await file.arrayBuffer()));
  const why = loadKeymap(KEYMAP_FILE);
  if (why) {
    // The map in use stays, and so does its file.
    if (kept) FS.writeFile(path(KEYMAP_FILE), kept);
    else FS.unlink(path(KEYMAP_FILE));
    setStatus(`${file.name} was not taken as a key map: ${why.replace(/^[^:]*: /, "")}`);
  } else {
    setStatus(`Key map ${file.name}: the keys it names send its bytes.`);
    save();
  }
  showKeymapKeys();
  $("terminal").focus();
});

$("keymap-clear").addEventListener("click", () => {
  page.module._web_keymap_clear();
  if (page.module.FS.analyzePath(path(KEYMAP_FILE)).exists) page.module.FS.unlink(path(KEYMAP_FILE));
  save();
  showKeymapKeys();
  setStatus("No key map: the cursor and function keys send nothing.");
});

function inControl(e) {
  const t = e.target;
  return t instanceof HTMLInputElement || t instanceof HTMLButtonElement ||
         t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement || t.closest?.("dialog");
}

document.addEventListener("keydown", (e) => {
  if (inControl(e) || page.paused) return;
  if (keymapKey(e)) return;
  const k = e.key.toLowerCase();
  if (e.shiftKey && (e.key === "PageUp" || e.key === "PageDown")) {
    e.preventDefault();
    scrollBack(e.key === "PageUp" ? ROWS - 1 : -(ROWS - 1));
    return;
  }
  // Ctrl-V pastes and Ctrl-C copies a selection, as they do everywhere on a page.
  if (e.ctrlKey && (k === "v" || (k === "c" && String(window.getSelection()) !== ""))) return;
  // AltGr, which some systems report as Ctrl and Alt held, only chooses the character.
  const altGraph = e.getModifierState("AltGraph");
  const code = consoleCharForKey(e.key, e.ctrlKey && !altGraph, (e.altKey && !altGraph) || e.metaKey);
  if (code < 0) return;
  e.preventDefault();
  typeBytes([code]);
});

document.addEventListener("paste", (e) => {
  if (inControl(e)) return;
  e.preventDefault();
  typeBytes(pastedBytes(e.clipboardData.getData("text/plain")));
});

// ---- The menu ----

function syncMenu() {
  for (const button of document.querySelectorAll("#menu button[aria-pressed]"))
    button.setAttribute("aria-pressed",
                        String(page.module._web_menu_checked(Number(button.dataset.cmd)) !== 0));
}

function menuCommand(cmd) {
  const M = page.module;
  if (cmd === CMD.ABOUT) {
    showAbout();
    return;
  }
  if (!page.running && cmd !== CMD.SUSPEND && cmd !== CMD.CAPSWITCH && cmd !== CMD.AUTODATE) return;
  M._web_menu(cmd);
  page.touched = true;
  syncMenu();
  if (cmd === CMD.FLUSH) save();
  wake();
  queueDraw();
}

function showAbout() {
  $("about-version").textContent = page.module.UTF8ToString(page.module._web_about_version());
  page.paused = true;
  $("about").showModal();
}

$("about").addEventListener("close", () => {
  page.paused = false;
  $("terminal").focus();
  wake();
});

for (const button of document.querySelectorAll("#menu button"))
  button.addEventListener("click", () => {
    menuCommand(Number(button.dataset.cmd));
    $("terminal").focus();
  });

// ---- Files in the browser ----

function path(name) { return `${DIR}/${name}`; }

function fileNames() {
  const FS = page.module.FS;
  return FS.readdir(DIR).filter((n) => !n.startsWith(".") &&
                                       FS.isFile(FS.stat(path(n)).mode)).sort();
}

function setStoreStatus(text) { $("store-status").textContent = text; }

// Writes the directory to IndexedDB; saves run one after another, the last one wins.
let savesPending = 0;
function save() {
  if (!page.stored) return page.saving;
  ++savesPending;
  setStoreStatus("saving...");
  page.saving = page.saving.then(() => new Promise((resolve) => {
    page.module.FS.syncfs(false, (err) => committed(err, (why) => {
      --savesPending;
      if (why) setStoreStatus(`could not save in this browser: ${why}`);
      else if (savesPending === 0) setStoreStatus("saved");
      resolve();
    }));
  }));
  listFiles();
  return page.saving;
}

// The store reports a sync done when its writes are queued, not when they are kept: a page
// closed then loses them. A later read of the same store waits for them to commit, so "saved"
// waits for it.
function committed(err, done) {
  if (err) return done(err);
  const IDBFS = page.module.FS.filesystems.IDBFS;
  IDBFS.getDB(DIR, (error, db) => {
    if (error) return done(error);
    try {
      const check = db.transaction([IDBFS.DB_STORE_NAME], "readonly");
      check.oncomplete = () => done(null);
      check.onabort = check.onerror = () => done(check.error || "the store refused the write");
      check.objectStore(IDBFS.DB_STORE_NAME).count();
    } catch (e) {
      done(e);
    }
  });
}

function load() {
  return new Promise((resolve, reject) =>
    page.module.FS.syncfs(true, (err) => (err ? reject(err) : resolve())));
}

// A name the guest can type: the last part of the file's name, blanks made underscores.
function guestName(name) {
  const base = name.split(/[\\/]/).pop().replace(/\s+/g, "_").replace(/[^\x21-\x7e]/g, "_");
  return (base || "image.dsk").slice(0, 200);
}

function sameBytes(a, b) { return a.length === b.length && a.every((v, i) => v === b[i]); }

// Stores a file the user gave for a drive. A stored file of the same name with other contents
// (the system image, or an image the guest has written to) is never replaced: the new one gets
// a name of its own, "name-1.dsk" and so on.
async function storeFile(file) {
  const FS = page.module.FS;
  const bytes = new Uint8Array(await file.arrayBuffer());
  const wanted = guestName(file.name);
  const dot = wanted.lastIndexOf(".") > 0 ? wanted.lastIndexOf(".") : wanted.length;
  for (let n = 0; ; ++n) {
    const name = n === 0 ? wanted : `${wanted.slice(0, dot)}-${n}${wanted.slice(dot)}`;
    const there = FS.analyzePath(path(name));
    if (there.exists && !sameBytes(FS.readFile(path(name)), bytes)) continue;
    if (!there.exists) FS.writeFile(path(name), bytes);
    return name;
  }
}

function download(name, bytes, type = "application/octet-stream") {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function listFiles() {
  const list = $("files");
  list.replaceChildren();
  for (const name of fileNames()) {
    const li = document.createElement("li");
    const label = document.createElement("span");
    label.textContent = `${name} (${page.module.FS.stat(path(name)).size} bytes)`;
    const get = document.createElement("button");
    get.type = "button";
    get.textContent = "Download";
    get.className = "file-download";
    get.dataset.name = name;
    get.addEventListener("click", () => download(name, page.module.FS.readFile(path(name))));
    li.append(label, get);
    list.append(li);
  }
}

// ---- The drive panel ----

const driveRows = [];

function makeDrives() {
  const template = $("drive-row");
  for (let n = 0; n < 4; ++n) {
    const li = template.content.firstElementChild.cloneNode(true);
    li.dataset.drive = n;
    li.querySelector(".drive-name").textContent = `Drive ${n}`;
    const input = li.querySelector("input");
    input.id = `drive-file-${n}`;
    input.addEventListener("change", () => {
      if (input.files.length) mountFile(n, input.files[0]);
      input.value = "";
    });
    li.querySelector(".drive-download").addEventListener("click", () => downloadDrive(n));
    dropTarget(li, (file) => mountFile(n, file));
    $("drives").append(li);
    driveRows.push(li);
  }
}

function dropTarget(element, take) {
  element.addEventListener("dragover", (e) => {
    e.preventDefault();
    element.classList.add("dragging");
  });
  element.addEventListener("dragleave", () => element.classList.remove("dragging"));
  element.addEventListener("drop", (e) => {
    e.preventDefault();
    element.classList.remove("dragging");
    if (e.dataTransfer.files.length) take(e.dataTransfer.files[0]);
  });
}

async function mountFile(n, file) {
  if (!page.running) {
    setStatus("The machine has ended; Restart it to mount a drive.");
    return;
  }
  const M = page.module;
  const name = await storeFile(file);
  const size = M.lengthBytesUTF8(name) + 1;
  const buffer = M._malloc(size);
  M.stringToUTF8(name, buffer, size);
  const error = M._web_mount(n, buffer);
  page.touched = true;
  M._free(buffer);
  setStatus(error === 0 ? `Drive ${n} holds ${name}.`
            : `Drive ${n}: ${name} could not be mounted (${M.UTF8ToString(M._web_error_text(error))}).`);
  save();
  updateDrives();
  queueDraw();
  wake();
}

function downloadDrive(n) {
  const M = page.module;
  const name = M.UTF8ToString(M._web_drive_path(n));
  if (!name) return;
  const start = M._web_drive_image(n);
  download(name, M.HEAPU8.slice(start, start + M._web_drive_size(n)));
}

// Touches the page only where a drive changed: a busy guest runs a turn every few milliseconds.
function updateDrives() {
  const M = page.module;
  let written = false, dirty = false;
  for (let n = 0; n < 4; ++n) {
    const name = M.UTF8ToString(M._web_drive_path(n));
    const changed = M._web_drive_changed(n);
    const row = driveRows[n];
    if (row.dataset.file !== name || Number(row.dataset.changed) !== changed) {
      row.dataset.file = name;
      row.dataset.changed = changed;
      row.querySelector(".drive-file").textContent = name || "(empty)";
      row.querySelector(".drive-changed").textContent = changed ? "unsaved changes" : "";
      row.querySelector(".drive-download").disabled = !name;
    }
    // A change that went away was written back (Flush, unmount) or its drive let go of it.
    if (page.driveChanged[n] && !changed) written = true;
    if (changed) dirty = true;
    page.driveChanged[n] = changed;
  }
  if (written) storeUnsaved();
  else if (dirty && !page.unsavedTimer && page.stored)
    page.unsavedTimer = setTimeout(storeUnsaved, UNSAVED_DELAY_MS);
  updatePrinter();
}

// ---- Changes not yet written back ----
//
// Closing the window writes changed drives back; a page can be closed at any moment and gets no
// time to store anything then. So the current image of every changed drive is kept in the store
// too, a moment after it changes, under .unsaved/, and the next visit writes those back as the
// close would have. A write-back, Exit and Abort take them away.

const UNSAVED = `${DIR}/.unsaved`;
const UNSAVED_DELAY_MS = 1000;

function storeUnsaved() {
  clearTimeout(page.unsavedTimer);
  page.unsavedTimer = null;
  if (!page.stored) return;
  const M = page.module, FS = M.FS;
  if (!FS.analyzePath(UNSAVED).exists) FS.mkdir(UNSAVED);
  const keep = new Set();
  for (let n = 0; n < 4 && page.running; ++n) {
    if (!M._web_drive_changed(n)) continue;
    const name = encodeURIComponent(M.UTF8ToString(M._web_drive_path(n)));
    const start = M._web_drive_image(n);
    FS.writeFile(`${UNSAVED}/${name}`, M.HEAPU8.subarray(start, start + M._web_drive_size(n)));
    keep.add(name);
  }
  for (const name of FS.readdir(UNSAVED))
    if (name !== "." && name !== ".." && !keep.has(name)) FS.unlink(`${UNSAVED}/${name}`);
  save();
}

// A page closed while drives had changes: write those images back now.
function writeBackUnsaved() {
  const FS = page.module.FS;
  if (!FS.analyzePath(UNSAVED).exists) return [];
  const names = [];
  for (const name of FS.readdir(UNSAVED)) {
    if (name === "." || name === "..") continue;
    const target = decodeURIComponent(name);
    FS.writeFile(target.startsWith("/") ? target : path(target), FS.readFile(`${UNSAVED}/${name}`));
    FS.unlink(`${UNSAVED}/${name}`);
    names.push(target);
  }
  return names;
}

// ---- The printer ----

let printerShown = -1;

function printerText() {
  const M = page.module;
  const start = M._web_printer_text();
  return new TextDecoder("latin1").decode(M.HEAPU8.subarray(start, start + M._web_printer_size()));
}

function updatePrinter() {
  const size = page.module._web_printer_size();
  if (size === printerShown) return;
  printerShown = size;
  $("printer").textContent = printerText().replace(/\r\n/g, "\n");
}

$("printer-download").addEventListener("click", () =>
  download("printer.txt", printerText(), "text/plain"));
$("printer-clear").addEventListener("click", () => {
  page.module._web_printer_clear();
  updatePrinter();
});

// ---- The system image ----

async function loadSystem(file) {
  page.module.FS.writeFile(path("vorn.bin"), new Uint8Array(await file.arrayBuffer()));
  restartMachine();
}

$("system-file").addEventListener("change", (e) => {
  if (e.target.files.length) loadSystem(e.target.files[0]);
  e.target.value = "";
});
dropTarget($("system"), loadSystem);
$("restart").addEventListener("click", () => restartMachine());
$("demo-system").addEventListener("click", async () => {
  await fetchDemo(["vorn.bin"]);
  restartMachine();
});

async function fetchDemo(names) {
  await Promise.all(names.map(async (name) => {
    const response = await fetch(`demo/${name}`);
    if (!response.ok) throw new Error(`demo/${name}: ${response.status}`);
    page.module.FS.writeFile(path(name), new Uint8Array(await response.arrayBuffer()));
  }));
}

function setStatus(text) { $("status").textContent = text; }


// ---- Saved states ----
//
// The desktop's own format (shell/state.cpp, compiled into the page): a state saved here loads in
// vorn --load-state and the other way round. Drives are named by their file in the guest's
// directory, so a state finds its disks among the files in this browser.

const STATE_FILE = "vorn.state";
const RESUME_FILE = ".resume.state";  // the machine as the page was closed, for the next visit
const RESUME_SETTING = "vorn.resume";

function withString(text, use) {
  const M = page.module;
  const size = M.lengthBytesUTF8(text) + 1;
  const buffer = M._malloc(size);
  M.stringToUTF8(text, buffer, size);
  try { return use(buffer); } finally { M._free(buffer); }
}

function saveStateTo(name) {
  return withString(path(name), (p) => page.module.UTF8ToString(page.module._web_save_state(p)));
}

function loadStateFrom(name) {
  const why = withString(path(name), (p) => page.module.UTF8ToString(page.module._web_load_state(p)));
  if (!why) {
    page.touched = true;
    syncMenu();
    page.driveChanged = [0, 0, 0, 0];
    page.back = 0;
    page.lastCells = null;
    queueDraw();
    updateDrives();
    wake();
  }
  return why;
}

$("save-state").addEventListener("click", () => {
  const why = saveStateTo(STATE_FILE);
  setStatus(why ? `The state could not be saved: ${why}` :
            `State saved in ${STATE_FILE} in this browser (Files lists it, to download).`);
  save();
  $("terminal").focus();
});

$("download-state").addEventListener("click", () => {
  const why = saveStateTo(STATE_FILE);
  if (why) {
    setStatus(`The state could not be saved: ${why}`);
    return;
  }
  save();
  download(STATE_FILE, page.module.FS.readFile(path(STATE_FILE)));
});

$("state-file").addEventListener("change", async (e) => {
  const file = e.target.files[0];
  e.target.value = "";
  if (!file) return;
  if (!page.running) startMachine();
  page.module.FS.writeFile(path(STATE_FILE), new Uint8Array(await file.arrayBuffer()));
  const why = loadStateFrom(STATE_FILE);
  setStatus(why ? `${file.name} was not loaded: ${why}` : `Resumed the machine saved in ${file.name}.`);
  save();
  $("terminal").focus();
});

function resumeWanted() { return localStorage.getItem(RESUME_SETTING) !== "off"; }
$("resume-setting").checked = resumeWanted();
$("resume-setting").addEventListener("change", (e) => {
  localStorage.setItem(RESUME_SETTING, e.target.checked ? "on" : "off");
  if (!e.target.checked && page.stored && page.module.FS.analyzePath(path(RESUME_FILE)).exists) {
    page.module.FS.unlink(path(RESUME_FILE));
    save();
  }
});

// The page is hidden (another tab, the phone's home screen) or closed: keep the machine, so the
// next visit goes on where this one stood. Hiding comes first and leaves time to store it.
function keepForNextVisit() {
  clearTimeout(page.keepTimer);
  page.keepTimer = null;
  if (!page.stored || !page.running || !resumeWanted()) return;
  // A machine nobody has touched since its boot is what the next visit's boot gives: nothing to
  // keep, and a machine kept before a restart must not come back.
  if (!page.touched) {
    if (page.module.FS.analyzePath(path(RESUME_FILE)).exists) {
      page.module.FS.unlink(path(RESUME_FILE));
      save();
    }
    return;
  }
  if (!saveStateTo(RESUME_FILE)) {
    page.keptMs = performance.now();
    save();
  }
}

// A page may be closed (or a phone's browser killed) with no time to store anything, so the
// machine is also kept a moment after the guest has settled down to wait for a key.
const KEEP_DELAY_MS = 1500;
function keepSoon() {
  if (!page.stored || page.keepTimer || !resumeWanted()) return;
  page.keepTimer = setTimeout(keepForNextVisit, KEEP_DELAY_MS);
}

// ---- Links that set up a machine ----
//
// Everything is in the fragment, which the browser never sends to a server:
//   #image=demo | image=URL        the system image (demo: the built-in one)
//   mount0=URL ... mount3=URL      disk images; name0=NAME ... the name the guest sees
//   state=URL                      a saved state to resume after the boot
//   type=TEXT                      keys typed after the boot (%0D is Enter)
//   capswitch=on|off, speed=MHZ    the mode and the clock
//   embed                          only the screen
// A URL may be relative to the page, on a host that allows the page (CORS), or packed into the
// link: "deflate:" and the bytes compressed (raw deflate) in base64url. A link with an image,
// a mount or a state runs in memory only: the machine kept in this browser is not touched.

const SHARE_TYPED_MAX = 4000;      // keys of typing a link carries
const SHARE_PACKED_MAX = 24000;    // characters of packed files a link carries

function linkParameters() {
  const hash = location.hash.replace(/^#/, "");
  const params = new Map();
  for (const part of hash.split("&")) {
    if (!part) continue;
    const at = part.indexOf("=");
    const key = at < 0 ? part : part.slice(0, at);
    params.set(key, at < 0 ? "" : decodeURIComponent(part.slice(at + 1).replace(/\+/g, "%20")));
  }
  return params;
}

function base64url(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64url(text) {
  const plain = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return Uint8Array.from(plain, (c) => c.charCodeAt(0));
}

async function streamBytes(bytes, transform) {
  const stream = new Blob([bytes]).stream().pipeThrough(transform);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

async function fetchBytes(url) {
  if (url.startsWith("deflate:"))
    return streamBytes(fromBase64url(url.slice(8)), new DecompressionStream("deflate-raw"));
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

function nameFromUrl(url, fallback) {
  if (url.startsWith("deflate:") || url.startsWith("data:")) return fallback;
  try { return guestName(decodeURIComponent(new URL(url, location.href).pathname)) || fallback; }
  catch (e) { return fallback; }
}

const SETUP_KEYS = ["image", "state", "mount0", "mount1", "mount2", "mount3"];

// Puts the link's files in the (memory-only) directory; returns what to do after the boot.
async function linkFiles(params) {
  const FS = page.module.FS;
  const failed = [];  // what could not be fetched; the rest of the link still applies
  const fetchTo = async (url, name, what) => {
    try {
      FS.writeFile(path(name), await fetchBytes(url));
      return true;
    } catch (e) {
      const why = String(e.message || e).replace(url + ": ", "");
      failed.push(`${what} could not be fetched from ${url.startsWith("deflate:") ? "the link" : url} (${why}).`);
      return false;
    }
  };
  const image = params.get("image") || "demo";
  if (image !== "demo" && !(await fetchTo(image, "vorn.bin", "The system image")))
    failed.push("The demo system runs instead.");
  if (!FS.analyzePath(path("vorn.bin")).exists || image === "demo")
    await fetchDemo(DEMO_FILES.filter((n) => n !== "demo.dsk"));
  const mounts = [];
  for (let n = 0; n < 4; ++n) {
    const url = params.get(`mount${n}`);
    if (!url) continue;
    const name = guestName(params.get(`name${n}`) || nameFromUrl(url, `drive${n}.dsk`));
    if (await fetchTo(url, name, `Drive ${n}'s image`)) mounts.push([n, name]);
  }
  let state = null;
  if (params.has("state") && (await fetchTo(params.get("state"), "link.state", "The state")))
    state = "link.state";
  return { mounts, state, failed };
}

function applyLink(params, setup) {
  const M = page.module;
  const notes = [];
  for (const [n, name] of setup.mounts) {
    const error = withString(name, (p) => M._web_mount(n, p));
    if (error) notes.push(`drive ${n}: ${name} could not be mounted ` +
                          `(${M.UTF8ToString(M._web_error_text(error))})`);
  }
  if (setup.state) {
    const why = loadStateFrom(setup.state);
    if (why) notes.push(`the state was not loaded: ${why}`);
  }
  if (params.has("capswitch")) {
    const want = params.get("capswitch") === "on";
    if ((M._web_menu_checked(CMD.CAPSWITCH) !== 0) !== want) M._web_menu(CMD.CAPSWITCH);
    syncMenu();
  }
  if (params.has("speed")) {
    const mhz = Number(params.get("speed"));
    if (!(mhz >= 0) || !M._web_set_speed(mhz)) notes.push(`speed=${params.get("speed")} is not a clock in MHz (0-10000)`);
    else showSpeed(mhz);
  }
  if (params.has("type")) typeBytes(pastedBytes(params.get("type")));
  updateDrives();
  return notes;
}

// A link to this machine: its system image, its drives, the modes and what was typed.
async function shareLink() {
  const M = page.module, FS = M.FS;
  const parts = [], left = [];
  let packed = 0;
  async function pack(bytes) {
    const text = "deflate:" + base64url(await streamBytes(bytes, new CompressionStream("deflate-raw")));
    if (packed + text.length > SHARE_PACKED_MAX) return null;
    packed += text.length;
    return text;
  }
  const demo = await fetchBytes("demo/vorn.bin").catch(() => null);
  const system = FS.readFile(path("vorn.bin"));
  if (demo && sameBytes(system, demo)) parts.push("image=demo");
  else {
    const text = await pack(system);
    if (text) parts.push(`image=${text}`);
    else left.push("the system image (too large for a link)");
  }
  const demoDisk = await fetchBytes("demo/demo.dsk").catch(() => null);
  for (let n = 0; n < 4 && page.running; ++n) {
    const name = M.UTF8ToString(M._web_drive_path(n));
    if (!name) continue;
    const start = M._web_drive_image(n);
    const bytes = M.HEAPU8.slice(start, start + M._web_drive_size(n));
    if (demoDisk && sameBytes(bytes, demoDisk)) {
      parts.push(`mount${n}=demo/demo.dsk`, `name${n}=${encodeURIComponent(name)}`);
      continue;
    }
    const text = await pack(bytes);
    if (text) parts.push(`mount${n}=${text}`, `name${n}=${encodeURIComponent(name)}`);
    else left.push(`drive ${n} (${name}: too large for a link)`);
  }
  parts.push(`capswitch=${M._web_menu_checked(CMD.CAPSWITCH) ? "on" : "off"}`);
  if (Number($("speed").value)) parts.push(`speed=${$("speed").value}`);
  // The typing goes again from the start of the session, so the drives are shared as they were
  // at its start when there was typing; a session without typing shares them as they are.
  if (page.typed.length) {
    const text = String.fromCharCode(...page.typed);
    parts.push(`type=${encodeURIComponent(text)}`);
    if (page.typed.length >= SHARE_TYPED_MAX) left.push(`typing after the first ${SHARE_TYPED_MAX} keys`);
  }
  return { link: `${location.origin}${location.pathname}#${parts.join("&")}`, left };
}

// ---- Scrollback, copying, fullscreen ----

function scrollBack(rows) {
  const kept = page.module._web_scrollback_kept();
  const back = Math.max(0, Math.min(kept, page.back + rows));
  if (back === page.back) return;
  page.back = back;
  queueDraw();
}

$("terminal").addEventListener("wheel", (e) => {
  if (!page.module) return;
  e.preventDefault();
  scrollBack(e.deltaY < 0 ? 3 : -3);
}, { passive: false });

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    // Without the clipboard's permission, the old way: a selected text copied.
    const area = document.createElement("textarea");
    area.value = text;
    document.body.append(area);
    area.select();
    document.execCommand("copy");
    area.remove();
  }
}

$("copy-screen").addEventListener("click", async () => {
  await copyText(screenText.textContent);
  setStatus("The screen is on the clipboard.");
  $("terminal").focus();
});

$("fullscreen").addEventListener("click", () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else $("terminal").requestFullscreen?.().catch((e) => setStatus(`No fullscreen here: ${e.message}`));
});
document.addEventListener("fullscreenchange", () => {
  document.body.classList.toggle("fullscreen", Boolean(document.fullscreenElement));
  layout();
});

// ---- The key bar and the soft keyboard ----
//
// Phones send no usable key codes for most keys (229, "Unidentified"); what a key made arrives
// as beforeinput on a text field. The field stays as it is (each input is taken and cancelled);
// it holds a blank so a Backspace always has something to delete and is reported.

const softInput = $("soft-input");
softInput.value = " ";

function setCtrl(on) {
  page.ctrlHeld = on;
  $("key-ctrl").setAttribute("aria-pressed", String(on));
}

$("key-ctrl").addEventListener("click", () => setCtrl(!page.ctrlHeld));
for (const button of document.querySelectorAll("#keybar button[data-key]"))
  button.addEventListener("click", () => {
    if (button.id === "key-delete" && page.module && keymapBytes(MAP_DELETE, 0).length)
      pressMapKey(MAP_DELETE);
    else typeBytes([Number(button.dataset.key)]);
  });
// Tapping a key must not take the focus from the text field (the keyboard would fold away).
document.getElementById("keybar").addEventListener("mousedown", (e) => {
  if (e.target instanceof HTMLButtonElement) e.preventDefault();
});

softInput.addEventListener("beforeinput", (e) => {
  e.preventDefault();
  if (page.paused) return;
  switch (e.inputType) {
    case "insertText":
    case "insertReplacementText":
    case "insertFromPaste":
    case "insertCompositionText":
      if (e.data) typeBytes(pastedBytes(e.data));
      break;
    case "insertLineBreak":
    case "insertParagraph":
      typeBytes([0x0d]);
      break;
    case "deleteContentBackward":
    case "deleteContentForward":
      typeBytes([0x08]);
      break;
  }
});
softInput.addEventListener("keydown", (e) => {
  if (page.paused || keymapKey(e)) return;
  // Named keys a physical keyboard sends here; characters come through beforeinput.
  const named = ["Enter", "Backspace", "Tab", "Escape", "Delete"];
  if (named.includes(e.key) || (e.ctrlKey && e.key.length === 1 && !e.altKey)) {
    const code = consoleCharForKey(e.key, e.ctrlKey, e.altKey || e.metaKey);
    if (code >= 0) {
      e.preventDefault();
      typeBytes([code]);
    }
  }
});
// A composition (a phone's predictive keyboard) can leave text behind: put the blank back.
softInput.addEventListener("input", () => { softInput.value = " "; });

// ---- The debugger panel ----

function debugCommand(line) {
  const M = page.module;
  page.touched = true;
  const out = withString(line, (p) => M.UTF8ToString(M._web_debug_command(p)));
  const output = $("debug-output");
  output.textContent = (output.textContent + `> ${line}\n${out}`).split("\n").slice(-200).join("\n");
  output.scrollTop = output.scrollHeight;
  updateDebugger();
  queueDraw();
  wake();
  return out;
}

function updateDebugger() {
  const M = page.module;
  if (!M || !page.running) return;
  $("debug-view").textContent = M.UTF8ToString(M._web_debug_view(4, 8));
  const at = $("debug-memory").value.trim() || "PC";
  if (M._web_debug_stopped()) {
    $("debug-memory-view").textContent = withString(`mem ${memoryAddress(at)} 64`,
      (p) => M.UTF8ToString(M._web_debug_command(p)));
  }
}

// A register name follows the register; anything else is what the debugger takes.
function memoryAddress(text) {
  const reg = /^(PC|X|Y|U|S|D)$/i.exec(text);
  if (!reg) return text;
  const regs = page.module.UTF8ToString(page.module._web_debug_view(0, 0)).split("\n")[0];
  const value = new RegExp(`\\b${reg[1].toUpperCase()}=([0-9A-F]{4})`).exec(regs);
  return value ? value[1] : text;
}

$("show-debugger").addEventListener("click", () => {
  const shown = $("debugger").hidden;
  $("debugger").hidden = !shown;
  $("show-debugger").setAttribute("aria-pressed", String(shown));
  if (shown) updateDebugger();
});
for (const button of document.querySelectorAll("#debugger button[data-debug]"))
  button.addEventListener("click", () => {
    if (button.dataset.debug === "break") {
      // The stop takes effect in the next turn, also for a guest that waits for a key.
      page.module._web_debug_break();
      updateDebugger();
      return;
    }
    debugCommand(button.dataset.debug);
  });
$("debug-form").addEventListener("submit", (e) => {
  e.preventDefault();
  const line = $("debug-command").value.trim();
  $("debug-command").value = "";
  if (line) debugCommand(line);
});
$("debug-memory").addEventListener("change", updateDebugger);

// A breakpoint, watchpoint or catch stopped the guest: show the debugger.
function debugStopped() {
  if ($("debugger").hidden) $("show-debugger").click();
  setTimeout(updateDebugger, 0);
}

// ---- Speed ----

function showSpeed(mhz) {
  const select = $("speed");
  if (![...select.options].some((o) => Number(o.value) === mhz)) {
    const option = document.createElement("option");
    option.value = String(mhz);
    option.textContent = `${mhz} MHz`;
    select.append(option);
  }
  select.value = [...select.options].find((o) => Number(o.value) === mhz).value;
}

$("speed").addEventListener("change", () => {
  if (page.running) page.module._web_set_speed(Number($("speed").value));
  wake();
  $("terminal").focus();
});

$("share").addEventListener("click", async () => {
  const { link, left } = await shareLink();
  $("share-link").value = link;
  $("share-note").textContent = left.length ? `Not in the link: ${left.join("; ")}.` :
                                              "Everything is in the link.";
  $("share-dialog").showModal();
  $("share-link").select();
  await copyText(link).catch(() => {});
});

// ---- Start ----

async function main() {
  makeDrives();
  const M = await createVorn({ onBeep: beep, onDebugStop: debugStopped });
  page.module = M;
  M.FS.mkdir(DIR);
  const params = linkParameters();
  if (params.has("embed")) document.body.classList.add("embed");
  // The benchmark page (?bench) runs the benchmark guest in memory only: nothing is stored; so
  // does a machine a link sets up.
  const bench = new URLSearchParams(location.search).has("bench");
  page.fromLink = SETUP_KEYS.some((k) => params.has(k));
  let setup = null, missing = [];
  if (bench) {
    const response = await fetch("bench.bin");
    M.FS.writeFile(path("vorn.bin"), new Uint8Array(await response.arrayBuffer()));
  } else if (page.fromLink) {
    setup = await linkFiles(params);
  } else {
    M.FS.mount(M.FS.filesystems.IDBFS, {}, DIR);
    await load();
    page.stored = true;
    // A first visit gets the demo guest and its disk; later visits keep what they left.
    const have = new Set(fileNames());
    missing = have.has("vorn.bin") ? [] : DEMO_FILES.filter((n) => !have.has(n));
    if (missing.length) await fetchDemo(missing);
  }
  M.FS.chdir(DIR);
  const keymapWhy = page.stored && M.FS.analyzePath(path(KEYMAP_FILE)).exists ? loadKeymap(KEYMAP_FILE) : "";
  showKeymapKeys();
  const recovered = page.stored ? writeBackUnsaved() : [];
  addEventListener("resize", layout);
  watchPixelRatio();
  layout();
  startMachine();
  const notes = [];
  if (keymapWhy) notes.push(`The key map kept from the last visit was not taken: ${keymapWhy}.`);
  if (recovered.length)
    notes.push(`Written back, as the page was closed with them changed: ${recovered.join(", ")}.`);
  // The machine as the last visit left it.
  if (page.stored && M.FS.analyzePath(path(RESUME_FILE)).exists) {
    if (resumeWanted() && page.running) {
      const why = loadStateFrom(RESUME_FILE);
      notes.push(why ? `The last visit's machine could not be resumed: ${why}.` :
                       "Resumed where the last visit left off.");
    }
    M.FS.unlink(path(RESUME_FILE));
    missing.push(RESUME_FILE);
  }
  if (setup) {
    notes.push("This machine comes from a link; nothing of it is kept in this browser.",
               ...setup.failed, ...applyLink(params, setup));
  } else if (page.running) {
    notes.push(...applyLink(params, { mounts: [], state: null }));
  }
  setStatus(notes.join(" "));
  if (missing.length || recovered.length) save();
  else listFiles();
  setInterval(() => {
    if (!page.running) return;
    M._web_minute();
    wake();
  }, 60000);
  if (!bench && "serviceWorker" in navigator)
    navigator.serviceWorker.register("sw.js").catch(() => { /* no offline copy here */ });
  $("terminal").focus();
}

let audio = null;
function beep() {
  try {
    audio = audio || new AudioContext();
    const osc = audio.createOscillator();
    osc.frequency.value = 880;
    osc.connect(audio.destination);
    osc.start();
    osc.stop(audio.currentTime + 0.08);
  } catch (e) { /* no sound here */ }
}

// Closing or hiding the page: the latest images of changed drives go to the store if they can,
// and the machine is kept for the next visit.
addEventListener("pagehide", () => {
  if (page.unsavedTimer) storeUnsaved();
  keepForNextVisit();
});
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") keepForNextVisit();
});

// A link opened in the page's own tab changes only the fragment: set the machine up anew.
addEventListener("hashchange", () => location.reload());

$("terminal").addEventListener("mousedown", () => $("terminal").focus());
main().catch((err) => setStatus(`vorn could not start: ${err}`));
