// The replay viewer in a real browser: what it draws for each turn, its panel and verdict, opening files
// and refusing bad ones. Reads pixels from screenshots, so it checks what a person would see.
//
// Environment:
//   REPLAY_HTML   a viewer page with a replay inside (as `brickfell-replay --html` writes it); when unset,
//                 the page is made here from VIEWER_HTML and REPLAY_JSONL
//   REPLAY_JSONL  the replay that page holds (default: the small fixture)
//   VIEWER_HTML   the empty viewer (default: src/replay/viewer.html)
//   TEST_OUT_DIR  where screenshots and generated files go (default: a folder under the system temp dir)
//   CHROMIUM      the browser (default: /usr/bin/chromium)
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceRoot = path.resolve(here, "../..");
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
const viewerPath = process.env.VIEWER_HTML || path.join(sourceRoot, "src/replay/viewer.html");
const jsonlPath = process.env.REPLAY_JSONL || path.join(sourceRoot, "tests/fixtures/replay/viewer-only/small.jsonl");
const outDir = process.env.TEST_OUT_DIR || path.join(os.tmpdir(), "brickfell-browser-test");

// Why the browser tests cannot run here, or "" when they can.
function missingPrerequisite() {
  if (!fs.existsSync(chromium)) return `no browser at ${chromium} (apt-get install chromium)`;
  try {
    createRequire(import.meta.url).resolve("puppeteer-core");
  } catch {
    return `puppeteer-core is not installed (npm ci in ${here})`;
  }
  return "";
}
const skip = missingPrerequisite();
if (skip) console.log(`SKIP: ${skip}`);

// The documented cell colours of the viewer.
const Palette = {
  ".": [0x10, 0x13, 0x1a], 0: [0x35, 0xc6, 0xe8], 1: [0x3b, 0x6e, 0xf0], 2: [0xf0, 0x8c, 0x2e],
  3: [0x3f, 0xc6, 0x5b], 4: [0xe8, 0x43, 0x4d], 5: [0xa4, 0x55, 0xe3], 6: [0xf2, 0xd2, 0x35], x: [0x8b, 0x90, 0x99],
};

// The element the replay goes in, and how it goes in: every "<" as \u003c, valid inside JSON strings.
const Slot = '<script type="application/jsonl" id="replay"></script>';
function embed(viewerHtml, jsonl) {
  const at = viewerHtml.indexOf(Slot);
  assert.ok(at >= 0 && viewerHtml.indexOf(Slot, at + 1) < 0, "the viewer holds exactly one empty replay element");
  const open = at + Slot.indexOf("</script>");
  return viewerHtml.slice(0, open) + jsonl.replaceAll("<", "\\u003c") + viewerHtml.slice(open);
}

// What the viewer should show for each turn, read from the replay independently of it.
function expectedTurns(jsonl) {
  const records = jsonl.split("\n").filter((l) => l !== "").map((l) => JSON.parse(l));
  const expand = (board) => {
    const rows = board === "" ? [] : board.split("/");
    return ".".repeat(10 * (20 - rows.length)) + rows.join("");
  };
  const boards = [expand(""), expand("")];
  const totals = [{ lines: 0, garbage: 0 }, { lines: 0, garbage: 0 }];
  const turns = records.filter((r) => r.type === "turn").map((r) => ({
    turn: r.turn,
    players: r.players.map((p, i) => {
      if (typeof p.board === "string") boards[i] = expand(p.board);
      totals[i] = { lines: totals[i].lines + (p.cleared?.length ?? 0), garbage: totals[i].garbage + (p.garbage?.length ?? 0) };
      return { ...p, cells: boards[i], totals: totals[i] };
    }),
  }));
  return { header: records[0], turns, end: records.find((r) => r.type === "end") };
}

function writeFile(name, text) {
  fs.mkdirSync(outDir, { recursive: true });
  const file = path.join(outDir, name);
  fs.writeFileSync(file, text);
  return file;
}

const jsonl = fs.readFileSync(jsonlPath, "utf8");
const expected = expectedTurns(jsonl);
const lastTurn = expected.turns.length - 1;

describe("replay viewer in a browser", { skip: skip || false, timeout: 90_000 }, () => {
  let browser;
  let profile;
  let pagePath;
  before(async () => {
    const puppeteer = (await import("puppeteer-core")).default;
    fs.mkdirSync(outDir, { recursive: true });
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      args: ["--no-sandbox", `--user-data-dir=${(profile = fs.mkdtempSync(path.join(outDir, "profile-")))}`, "--hide-scrollbars"],
    });
    pagePath = process.env.REPLAY_HTML || writeFile("small.html", embed(fs.readFileSync(viewerPath, "utf8"), jsonl));
  });
  after(async () => {
    await browser?.close();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  });

  // A page at a fixed size whose script errors fail the test.
  async function open(file) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900, deviceScaleFactor: 1 });
    page.uncaught = [];
    page.on("pageerror", (e) => page.uncaught.push(e.message));
    await page.goto(pathToFileURL(file).href, { waitUntil: "load" });
    await page.waitForFunction(() => window.brickfellViewer !== undefined);
    return page;
  }
  const viewer = (page, call, ...args) =>
    page.evaluate((c, a) => window.brickfellViewer[c](...a), call, args);

  // The colour at the centre of every cell of player p's board, as it is on screen, classified by palette.
  async function screenCells(page, p) {
    const rect = await viewer(page, "boardRect", p);
    const shot = await page.screenshot({
      encoding: "base64", clip: { x: rect.left, y: rect.top, width: rect.width, height: rect.height },
    });
    const rgb = await page.evaluate(async (png, cell) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext("2d");
      context.drawImage(bitmap, 0, 0);
      const out = [];
      for (let r = 0; r < 20; ++r) {
        for (let c = 0; c < 10; ++c) {
          const d = context.getImageData(Math.floor((c + 0.5) * cell), Math.floor((r + 0.5) * cell), 1, 1).data;
          out.push([d[0], d[1], d[2]]);
        }
      }
      return out;
    }, shot, rect.cell);
    return rgb.map((colour) => {
      let best = "?", bestDistance = Infinity;
      for (const [kind, ref] of Object.entries(Palette)) {
        const distance = Math.max(...ref.map((v, i) => Math.abs(v - colour[i])));
        if (distance < bestDistance) [best, bestDistance] = [kind, distance];
      }
      return bestDistance <= 8 ? best : `?${colour}`;
    }).join("");
  }

  async function assertBoardsShown(page, turn) {
    assert.equal(await viewer(page, "currentTurn"), turn);
    for (const p of [1, 2]) {
      const shown = await screenCells(page, p);
      const want = expected.turns[turn].players[p - 1].cells;
      for (let row = 0; row < 20; ++row) {
        assert.equal(shown.slice(row * 10, row * 10 + 10), want.slice(row * 10, row * 10 + 10),
          `turn ${turn}, player ${p}, row ${row}`);
      }
    }
  }

  async function panel(page, p) {
    return page.evaluate((id) => {
      const list = {};
      for (const dt of document.querySelectorAll(`#${id} dt`)) list[dt.textContent] = dt.nextElementSibling.textContent;
      return list;
    }, `info${p}`);
  }

  test("the palette keeps every kind, garbage and empty apart", () => {
    const colours = Object.values(Palette).map((c) => c.join());
    assert.equal(new Set(colours).size, colours.length);
  });

  test("draws both boards cell by cell at the first, a middle and the last turn, and at each clear", async () => {
    const page = await open(pagePath);
    assert.equal(await viewer(page, "turnCount"), expected.turns.length);
    const busy = expected.turns.filter((t) => t.players.some((p) => p.cleared || p.garbage)).map((t) => t.turn);
    const turns = [...new Set([0, Math.floor(lastTurn / 2), ...busy.slice(0, 3), lastTurn])];
    for (const turn of turns) {
      await viewer(page, "goTo", turn);
      await assertBoardsShown(page, turn);
    }
    const names = await page.$$eval(".name", (els) => els.map((e) => e.textContent));
    assert.ok(names[0].startsWith(expected.header.players[0].name), names[0]);
    assert.ok(names[1].startsWith(expected.header.players[1].name), names[1]);
    const garbage = expected.turns.find((t) => t.players.some((p) => p.garbage));
    await viewer(page, "goTo", garbage?.turn ?? Math.floor(lastTurn / 2));
    const shot = path.join(outDir, "viewer.png");
    await page.screenshot({ path: shot, fullPage: true });
    console.log(`viewer: screenshot ${shot}`);
    assert.deepEqual(page.uncaught, []);
  });

  test("the panel shows each player's move or status, clears, garbage, CPU and running totals", async () => {
    const page = await open(pagePath);
    for (const want of expected.turns.slice(1)) {
      await viewer(page, "goTo", want.turn);
      for (const p of [1, 2]) {
        const got = await panel(page, p), w = want.players[p - 1], where = `turn ${want.turn}, player ${p}`;
        assert.equal(got.move, w.move ? `rotation ${w.move[0]}, column ${w.move[1]}` : "none", where);
        assert.equal(got.status, w.status ?? "still alive", where);
        assert.equal(got["rows cleared"], w.cleared ? w.cleared.join(", ") : "none", where);
        assert.equal(got["garbage received"],
          w.garbage ? w.garbage.map((h) => `holes ${h.join(" ")}`).join("; ") : "none", where);
        assert.equal(got["CPU so far"], w.cpuUs === undefined ? "—" : `${(w.cpuUs / 1000).toFixed(1)} ms`, where);
        assert.equal(got["reply time"], w.replyUs === undefined ? "—" : `${(w.replyUs / 1000).toFixed(1)} ms`, where);
        assert.equal(got["lines cleared so far"], String(w.totals.lines), where);
        assert.equal(got["garbage so far"], String(w.totals.garbage), where);
      }
    }
    assert.deepEqual(page.uncaught, []);
  });

  test("the keys step, jump and play; the verdict shows at the last turn only", async () => {
    const page = await open(pagePath);
    const verdict = () => page.$eval("#verdict", (e) => (e.hidden ? null : e.textContent));
    assert.equal(await verdict(), null);
    await page.keyboard.press("End");
    assert.equal(await viewer(page, "currentTurn"), lastTurn);
    const end = expected.end;
    assert.equal(await verdict(), end.finished ? end.verdict : `The match was cut short: ${end.why}.`);
    const reasons = (end.players ?? []).filter((p) => p.reason).map((p) => p.reason);
    assert.deepEqual(await page.$$eval("#reasons:not([hidden]) li", (els) => els.map((e) => e.textContent)), reasons);
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await viewer(page, "currentTurn"), 1);
    assert.equal(await verdict(), null);
    await assertBoardsShown(page, 1);
    await page.click("#forward");
    assert.equal(await viewer(page, "currentTurn"), Math.min(2, lastTurn));
    await page.click("#back");
    assert.equal(await viewer(page, "currentTurn"), 1);
    for (let i = 0; i < 10; ++i) await page.keyboard.press("+");
    await page.keyboard.press("Space");  // with the step-back button focused: plays, does not step back
    await page.waitForFunction(() => !window.brickfellViewer.playing(), { timeout: 10_000 });
    assert.equal(await viewer(page, "currentTurn"), lastTurn, "playing stops at the last turn");
    assert.deepEqual(page.uncaught, []);
  });

  test("opens a replay from the file picker and by drag and drop", async () => {
    const page = await open(viewerPath);
    assert.equal(await viewer(page, "turnCount"), 0);
    assert.ok(await page.$eval("#prompt", (e) => !e.hidden), "an empty viewer asks for a file");

    const input = await page.$("input[type=file]");
    await input.uploadFile(jsonlPath);
    await page.waitForFunction((n) => window.brickfellViewer.turnCount() === n, {}, expected.turns.length);
    await viewer(page, "goTo", lastTurn);
    await assertBoardsShown(page, lastTurn);

    // Another file replaces the shown one: drop a copy cut to its header, the first two turns and the end.
    const lines = jsonl.split("\n").filter((l) => l !== "");
    const short = [...lines.slice(0, 3), lines[lines.length - 1]].join("\n") + "\n";
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.items.add(new File([text], "dropped.jsonl"));
      document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    }, short);
    await page.waitForFunction(() => window.brickfellViewer.turnCount() === 2);
    await viewer(page, "goTo", 1);
    await assertBoardsShown(page, 1);
    assert.deepEqual(page.uncaught, []);
  });

  const header = JSON.stringify({ type: "header", format: "brickfell-replay", version: "1.0", players: [{ name: "a" }, { name: "b" }] });
  const turn0 = '{"type":"turn","turn":0,"players":[{},{}]}';
  const turn1 = '{"type":"turn","turn":1,"piece":2,"players":[{"board":"2........."},{"board":""}]}';
  const end = '{"type":"end","finished":true,"turns":1,"verdict":"Game over."}';
  const badFiles = [
    { name: "not JSON", lines: [header, "{turn 0}", end], error: /^bad\.jsonl: line 2: not JSON lines/ },
    { name: "not an object", lines: ["[1,2]"], error: /^bad\.jsonl: line 1: not JSON lines/ },
    { name: "another format", lines: [header.replace("brickfell-replay", "other"), turn0, end], error: /^bad\.jsonl: line 1: not a replay.*"other"/ },
    { name: "a turn first", lines: [turn0, end], error: /^bad\.jsonl: line 1: not a replay/ },
    { name: "a newer major version", lines: [header.replace('"1.0"', '"2.0"'), turn0, end], error: /^bad\.jsonl: line 1: replay version 2\.0 is newer/ },
    { name: "no end record", lines: [header, turn0, turn1], error: /^bad\.jsonl: line 3: cut off after turn 1: there is no end record/ },
    { name: "a turn missing", lines: [header, turn0, turn1.replace('"turn":1', '"turn":2'), end], error: /^bad\.jsonl: line 3: expected turn 1, found turn 2/ },
    { name: "a bad board", lines: [header, turn0, turn1.replace("2.........", "2..."), end], error: /^bad\.jsonl: line 3: player 1's board has a bad row/ },
    { name: "an empty file", lines: [], error: /^bad\.jsonl: the file is empty/ },
  ];

  test("a bad file shows one error naming the problem and its line, and a good one clears it", async () => {
    const page = await open(viewerPath);
    const input = await page.$("input[type=file]");
    for (const bad of badFiles) {
      await input.uploadFile(writeFile("bad.jsonl", bad.lines.map((l) => `${l}\n`).join("")));
      await page.waitForFunction(() => window.brickfellViewer.error() !== "");
      const shown = await page.$$eval("[role=alert]:not([hidden])", (els) => els.map((e) => e.textContent));
      assert.equal(shown.length, 1, bad.name);
      assert.match(shown[0], bad.error, bad.name);
      assert.ok(await page.$eval("#viewer", (e) => e.hidden), `${bad.name}: no half-shown replay`);
      if (bad === badFiles[0]) await page.screenshot({ path: path.join(outDir, "error.png") });
      await input.uploadFile(jsonlPath);
      await page.waitForFunction(() => window.brickfellViewer.error() === "");
      assert.equal(await viewer(page, "turnCount"), expected.turns.length);
    }
    assert.deepEqual(page.uncaught, []);
  });

  test("a page holding a bad replay shows the error on opening", async () => {
    const page = await open(writeFile("bad.html", embed(fs.readFileSync(viewerPath, "utf8"), `${header}\n${turn0}\n`)));
    assert.match(await viewer(page, "error"), /line 2: cut off after turn 0/);
    assert.deepEqual(page.uncaught, []);
  });

  test("names with markup are shown as text and do not end the embedded script", async () => {
    const hostile = jsonl.replace(/"name":"[^"]*"/, '"name":"</script><b>bold</b>"');
    const page = await open(writeFile("hostile.html", embed(fs.readFileSync(viewerPath, "utf8"), hostile)));
    assert.equal(await viewer(page, "turnCount"), expected.turns.length);
    assert.equal(await page.$eval("#name1", (e) => e.firstChild.textContent), "</script><b>bold</b>");
    assert.equal(await page.$$eval("#name1 b", (els) => els.length), 0);
    assert.deepEqual(page.uncaught, []);
  });

  test("measures opening 1,000 turns and playback at top speed", async () => {
    const lines = [expected.header, { type: "turn", turn: 0, players: [{ replyUs: 2000, cpuUs: 1500 }, { replyUs: 2100, cpuUs: 1600 }] }];
    const rows = ["0000......", "11........", ".2233.....", "..444555..", "x.x..x.x.x", "66.66.66.6"];
    for (let t = 1; t <= 1000; ++t) {
      const board = (k) => Array.from({ length: 1 + ((t + k) % 14) }, (_, i) => rows[(t + i + k) % rows.length]).join("/");
      lines.push({
        type: "turn", turn: t, piece: t % 7, players: [0, 1].map((k) => ({
          move: [t % 4, (t + k) % 9], replyUs: 300 + t, cpuUs: 1500 + t * 700, board: board(k),
          ...(t % 25 === 0 ? { cleared: [19] } : {}), ...(t % 40 === k ? { garbage: [[1, 3, 4, 6, 8]] } : {}),
        })),
      });
    }
    lines.push({ type: "end", finished: false, turns: 1000, why: "the arena was stopped" });
    const big = writeFile("1000-turns.html", embed(fs.readFileSync(viewerPath, "utf8"), lines.map((l) => `${JSON.stringify(l)}\n`).join("")));

    const started = performance.now();
    const page = await open(big);
    const pageMs = performance.now() - started;
    assert.equal(await viewer(page, "turnCount"), 1001);
    console.log(`viewer: opened 1000 turns in ${(await viewer(page, "loadMs")).toFixed(1)} ms ` +
                `(parse and first drawing; the whole page load took ${pageMs.toFixed(0)} ms)`);

    for (let i = 0; i < 10; ++i) await page.keyboard.press("+");
    const speed = await viewer(page, "speed");
    const before = await viewer(page, "framesDrawn");
    const t0 = await page.evaluate(() => performance.now());
    await page.keyboard.press("Space");
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const t1 = await page.evaluate(() => performance.now());
    const drawn = (await viewer(page, "framesDrawn")) - before;
    await page.keyboard.press("Space");
    console.log(`viewer: playback ${(drawn / ((t1 - t0) / 1000)).toFixed(1)} frames/s (${drawn} turns drawn, at ${speed} turns/s)`);
    assert.ok(drawn > 0, "playing moves through the turns");
    assert.deepEqual(page.uncaught, []);
  });
});
