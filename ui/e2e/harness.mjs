// The built page served on loopback, a Chromium to open it in, and the fake core put in first.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "dist");
const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'; connect-src 'self'; frame-src 'self'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff": "font/woff", ".woff2": "font/woff2" };

function findChromium() {
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("No chromium on PATH: install the Debian package chromium.");
}

export async function startHarness() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(dist, path);
    let body;
    try {
      body = readFileSync(file);
    } catch {
      file = join(dist, "index.html");
      body = readFileSync(file);
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    res.writeHead(200, { "Content-Type": type, ...(type === "text/html" ? { "Content-Security-Policy": POLICY } : {}) });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });

  /** Opens the page; `setup` is a script run after the fake core, before the page's own. */
  async function openPage({ path = "/index.html", setup = "", width = 1320, height = 860 } = {}) {
    const page = await browser.newPage({ viewport: { width, height } });
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await page.addInitScript({ content: readFileSync(join(here, "fake-core.js"), "utf8") });
    if (setup) await page.addInitScript({ content: setup });
    await page.goto(base + path);
    return { page, errors };
  }

  async function stop() {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }
  return { openPage, stop };
}

/** The serious and critical findings of axe on the page as it is now, one line each. */
export async function seriousViolations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(" ")).slice(0, 4).join(", ")}`);
  });
  return found;
}

export const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls(c), cmd);

/** Presses Tab until the focused element's accessible text matches, at most `limit` times. */
export async function tabTo(page, pattern, limit = 80, key = "Tab") {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(key);
    const text = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el) return "";
      const labelled = el.getAttribute("aria-label") || (el.labels && el.labels[0]?.textContent) || "";
      return `${labelled} ${el.textContent ?? ""} ${el.getAttribute("placeholder") ?? ""}`.trim();
    });
    if (pattern.test(text)) return;
  }
  throw new Error(`Tab never reached ${pattern}`);
}
