// The page around the machine: drawing the terminal, keys and paste, the menu, the drive panel,
// the printer, and the guest's files kept in the browser (IndexedDB).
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
  // From opening the page (the clock's origin) to the guest's first wait for a key.
  else if (page.promptMs === null) page.promptMs = performance.now();
}

function afterTurn() {
  queueDraw();
  updateDrives();
}

function machineEnded() {
  page.running = false;
  page.endedMs = performance.now();
  setStatus("The machine has ended. Restart starts it again.");
  queueDraw();
  updateDrives();
  storeUnsaved();  // Exit wrote them back, Abort dropped them: none is left unsaved
}

function startMachine() {
  page.startedMs = performance.now();
  page.endedMs = null;
  const code = page.module._web_start();
  page.running = page.module._web_running() !== 0;
  page.driveChanged = [0, 0, 0, 0];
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
  const availW = Math.max(320, window.innerWidth - 16);
  const availH = Math.max(200, window.innerHeight - $("menu").offsetHeight - 24);
  const scale = Math.min(availW / (COLS * CELL_W), availH / (ROWS * CELL_H));
  const h = Math.max(8, Math.floor(CELL_H * scale * dpr));
  const w = Math.max(5, Math.round(h * CELL_W / CELL_H));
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
  const cells = M.HEAPU8.subarray(M._web_screen_cells(), M._web_screen_cells() + ROWS * COLS);
  const cursor = M._web_cursor_row() * COLS + M._web_cursor_col();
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
    case "Delete": return -1;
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

function typeBytes(bytes) {
  if (!page.running) return;
  for (const b of bytes) page.module._web_key(b);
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

function inControl(e) {
  const t = e.target;
  return t instanceof HTMLInputElement || t instanceof HTMLButtonElement || t.closest?.("dialog");
}

document.addEventListener("keydown", (e) => {
  if (inControl(e) || page.paused) return;
  const k = e.key.toLowerCase();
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
  return FS.readdir(DIR).filter((n) => n !== "." && n !== ".." && !n.startsWith(".vorn-write") &&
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
    page.module.FS.syncfs(false, (err) => {
      --savesPending;
      if (err) setStoreStatus(`could not save in this browser: ${err}`);
      else if (savesPending === 0) setStoreStatus("saved");
      resolve();
    });
  }));
  listFiles();
  return page.saving;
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

// ---- Start ----

async function main() {
  makeDrives();
  const M = await createVorn({ onBeep: beep });
  page.module = M;
  M.FS.mkdir(DIR);
  // The benchmark page (?bench) runs the benchmark guest in memory only: nothing is stored.
  const bench = new URLSearchParams(location.search).has("bench");
  if (bench) {
    const response = await fetch("bench.bin");
    M.FS.writeFile(path("vorn.bin"), new Uint8Array(await response.arrayBuffer()));
  } else {
    M.FS.mount(M.FS.filesystems.IDBFS, {}, DIR);
    await load();
    page.stored = true;
  }
  // A first visit gets the demo guest and its disk; later visits keep what they left.
  const have = new Set(fileNames());
  const missing = have.has("vorn.bin") ? [] : DEMO_FILES.filter((n) => !have.has(n));
  if (missing.length) await fetchDemo(missing);
  M.FS.chdir(DIR);
  const recovered = page.stored ? writeBackUnsaved() : [];
  addEventListener("resize", layout);
  watchPixelRatio();
  layout();
  startMachine();
  if (recovered.length)
    setStatus(`Written back, as the page was closed with them changed: ${recovered.join(", ")}.`);
  if (missing.length || recovered.length) save();
  else listFiles();
  setInterval(() => {
    if (!page.running) return;
    M._web_minute();
    wake();
  }, 60000);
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

// Closing the page: the latest images of changed drives go to the store if they can.
addEventListener("pagehide", () => { if (page.unsavedTimer) storeUnsaved(); });

$("terminal").addEventListener("mousedown", () => $("terminal").focus());
main().catch((err) => setStatus(`vorn could not start: ${err}`));
