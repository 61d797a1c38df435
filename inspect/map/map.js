"use strict";
// The map of a build, drawn from the data korvath-inspect put into the page.
// No library, nothing loaded from elsewhere. With "#selftest" in the address
// the page checks itself and writes the outcome into <pre id="selftest">.
(function () {
  const started = performance.now();
  const errors = [];
  window.addEventListener("error", (e) => errors.push("error: " + e.message));
  document.addEventListener("securitypolicyviolation", (e) => errors.push("blocked: " + e.blockedURI));
  const consoleError = console.error;
  console.error = function (...args) {
    errors.push("console.error: " + args.join(" "));
    consoleError.apply(console, args);
  };

  const $ = (id) => document.getElementById(id);
  const CHANGE_WORDS = ["", "added", "changed", "removed"];
  const CHANGE_MARKS = ["", "+", "~", "\u2212"];

  // ---- the tree ----
  // Every pack, folder and file is a node; `nodes[id]` finds it again.
  const nodes = [];
  const NO_KIDS = Object.freeze([]);
  let data = null;
  let root = null;

  function newNode(kind, name, parent) {
    const node = { id: nodes.length, kind, name, parent, kids: [], stored: 0, real: 0, files: 0,
      weight: 0, changes: 0, typeStored: {} };
    nodes.push(node);
    return node;
  }

  function build() {
    data = JSON.parse($("map-data").textContent);
    const strings = data.strings;
    root = newNode("root", data.build || "build", null);
    const folderNodes = [];
    const packOfRoot = new Map();
    data.packs.forEach((pack, i) => packOfRoot.set(pack.root, i));
    const folders = data.folders;
    for (let f = 0; f * 2 < folders.length; ++f) {
      const parent = folders[f * 2];
      const name = strings[folders[f * 2 + 1]];
      if (parent < 0) {
        const node = newNode("pack", name, root);
        node.pack = data.packs[packOfRoot.get(f)];
        root.kids.push(node);
        folderNodes.push(node);
      } else {
        const node = newNode("folder", name, folderNodes[parent]);
        folderNodes[parent].kids.push(node);
        folderNodes.push(node);
      }
    }
    const files = data.files;
    const fileNodes = [];
    for (let i = 0; i * 6 < files.length; ++i) {
      const at = i * 6;
      const folder = folderNodes[files[at]];
      const change = files[at + 5];
      const removed = change === 3;
      // A removed file is drawn at its old size, and counts in no total.
      const node = { id: nodes.length, kind: "file", name: strings[files[at + 1]], parent: folder, kids: NO_KIDS,
        real: removed ? 0 : files[at + 2], stored: removed ? 0 : files[at + 3], type: files[at + 4], change,
        weight: files[at + 3], files: removed ? 0 : 1, changes: change ? 1 : 0,
        oldReal: removed ? files[at + 2] : 0, oldStored: removed ? files[at + 3] : 0 };
      nodes.push(node);
      folder.kids.push(node);
      fileNodes.push(node);
      folder.stored += node.stored; folder.real += node.real; folder.files += node.files;
      folder.weight += node.weight; folder.changes += node.changes;
      if (!removed) folder.typeStored[node.type] = (folder.typeStored[node.type] || 0) + node.stored;
    }
    const from = data.changedFrom || [];
    for (let i = 0; i * 3 < from.length; ++i) {
      const node = fileNodes[from[i * 3]];
      node.oldReal = from[i * 3 + 1];
      node.oldStored = from[i * 3 + 2];
    }
    // Folders come after their parents: adding them up backwards is enough.
    const add = (to, from) => {
      to.stored += from.stored; to.real += from.real; to.files += from.files;
      to.weight += from.weight; to.changes += from.changes;
      for (const t in from.typeStored) to.typeStored[t] = (to.typeStored[t] || 0) + from.typeStored[t];
    };
    for (let f = folderNodes.length - 1; f >= 0; --f) add(folderNodes[f].parent, folderNodes[f]);
    for (const node of [root, ...folderNodes]) {
      if (node.kids.length > 1) node.kids.sort((a, b) => b.weight - a.weight || (a.name < b.name ? -1 : 1));
    }
    return fileNodes;
  }

  // ---- words and numbers ----
  function bytes(n) {
    const units = ["B", "KiB", "MiB", "GiB", "TiB"];
    let u = 0;
    let v = n;
    while (v >= 1024 && u < units.length - 1) { v /= 1024; ++u; }
    return (u === 0 ? String(v) : v.toFixed(v < 10 ? 2 : 1)) + " " + units[u];
  }
  const exact = (n) => n.toLocaleString("en-US");
  const ratioText = (stored, real) => real > 0 ? Math.round(stored / real * 100) + "%" : "\u2013";
  function typeName(t) { return (data.types && data.types[t]) || "type " + t; }
  function pathOf(node) {
    const parts = [];
    for (let n = node; n && n.kind !== "root"; n = n.parent) parts.push(n.name);
    return parts.reverse().join("/");
  }
  function dominantType(node) {
    let best = null;
    let most = -1;
    for (const t in node.typeStored) if (node.typeStored[t] > most) { most = node.typeStored[t]; best = t; }
    return best;
  }
  function fillClass(node) {
    if (colourBy === "ratio") {
      const stored = node.kind === "file" && node.change === 3 ? node.oldStored : node.stored;
      const real = node.kind === "file" && node.change === 3 ? node.oldReal : node.real;
      const r = real > 0 ? stored / real : 1;
      return r < 0.5 ? "r0" : r < 0.9 ? "r1" : r < 1 ? "r2" : "r3";
    }
    const t = node.kind === "file" ? String(node.type) : dominantType(node);
    return ["0", "1", "2", "6", "7"].includes(t) ? "f" + t : "fx";
  }
  function describe(node) {
    const lines = [];
    const kind = node.kind === "pack" ? "pack" : node.kind === "folder" ? "folder" : "file";
    lines.push(kind + " " + pathOf(node));
    if (node.kind === "file") {
      if (node.change === 3) {
        lines.push("removed: was " + exact(node.oldReal) + " bytes, " + exact(node.oldStored) + " stored");
      } else {
        lines.push("real " + bytes(node.real) + " (" + exact(node.real) + " B), stored " + bytes(node.stored) +
          " (" + exact(node.stored) + " B)");
        lines.push("type " + typeName(node.type) + ", stored/real " + ratioText(node.stored, node.real));
        if (node.change === 1) lines.push("added");
        if (node.change === 2) lines.push("changed: was " + exact(node.oldReal) + " bytes, " + exact(node.oldStored) + " stored");
      }
    } else {
      lines.push(exact(node.files) + " files, real " + bytes(node.real) + ", stored " + bytes(node.stored) +
        ", stored/real " + ratioText(node.stored, node.real));
      const t = dominantType(node);
      if (t !== null) lines.push("mostly " + typeName(t));
      if (node.changes) lines.push(node.changes + " added, removed or changed below");
      if (node.pack && node.pack.status !== "both") lines.push("pack " + node.pack.status);
      if (node.pack && node.pack.problems) lines.push(node.pack.problems + " problems (see the console)");
    }
    return lines;
  }

  // ---- the treemap ----
  // Squarified: rows of boxes along the shorter side, each row as square as it gets.
  function squarify(items, x, y, w, h, out) {
    let total = 0;
    for (const it of items) total += it.weight;
    if (total <= 0 || w <= 0 || h <= 0) return;
    const scale = (w * h) / total;
    let i = 0;
    while (i < items.length) {
      const side = Math.min(w, h);
      let sum = 0;
      let worst = Infinity;
      let min = Infinity;
      let max = 0;
      let j = i;
      while (j < items.length) {
        const a = items[j].weight * scale;
        const s = sum + a;
        const mn = Math.min(min, a);
        const mx = Math.max(max, a);
        const ratio = Math.max((side * side * mx) / (s * s), (s * s) / (side * side * mn));
        if (j > i && ratio > worst) break;
        worst = ratio; sum = s; min = mn; max = mx; ++j;
      }
      if (w >= h) {
        const cw = sum / h;
        let yy = y;
        for (let k = i; k < j; ++k) {
          const hh = (items[k].weight * scale) / cw;
          out.push([items[k], x, yy, cw, hh]);
          yy += hh;
        }
        x += cw; w -= cw;
      } else {
        const rh = sum / w;
        let xx = x;
        for (let k = i; k < j; ++k) {
          const ww = (items[k].weight * scale) / rh;
          out.push([items[k], xx, y, ww, rh]);
          xx += ww;
        }
        y += rh; h -= rh;
      }
      i = j;
    }
  }

  const MAX_BOXES = 4000;
  let current = null;
  let colourBy = "type";
  let drawn = 0;
  let drawnSize = "";

  function innerOf(node) {
    let inner = node;
    while (inner.kind !== "file" && inner.kids.length === 1 && inner.kids[0].kind !== "file") inner = inner.kids[0];
    return inner;
  }

  function label(node, w, inner) {
    const span = document.createElement("span");
    span.className = "label";
    if (node.kind === "file" && node.change) {
      const mark = document.createElement("span");
      mark.className = "mark c" + node.change;
      mark.textContent = CHANGE_MARKS[node.change] + " " + CHANGE_WORDS[node.change];
      span.appendChild(mark);
    } else if (node.kind !== "file" && node.changes) {
      const mark = document.createElement("span");
      mark.className = "mark cg";
      mark.textContent = "\u0394" + node.changes;
      span.appendChild(mark);
    }
    const chain = [];
    for (let n = inner || node; n && n !== node; n = n.parent) chain.push(n.name);
    chain.push(node.name);
    const name = chain.reverse().join("/");
    span.appendChild(document.createTextNode(name + " "));
    if (w > 90) {
      const small = document.createElement("small");
      const extra = colourBy === "ratio" ? ratioText(node.stored, node.real)
        : node.kind === "file" ? "[" + node.type + "]" : "";
      small.textContent = bytes(node.kind === "file" && node.change === 3 ? node.oldStored : node.stored) +
        (extra ? " " + extra : "");
      span.appendChild(small);
    }
    return span;
  }

  // Draws `node`'s children into the box at (x, y, w, h) of `parent`, and
  // their children where there is room, `depth` levels deep at most.
  function drawChildren(node, parent, x, y, w, h, depth, top) {
    const items = node.kids.filter((k) => k.weight > 0);
    const rects = [];
    squarify(items, x, y, w, h, rects);
    for (const [kid, bx, by, bw, bh] of rects) {
      if (bw < 3 || bh < 3 || drawn >= MAX_BOXES) continue;
      const box = document.createElement("div");
      const group = kid.kind !== "file";
      // A folder that holds one folder only is drawn with it, as one box.
      const inner = innerOf(kid);
      box.className = "box " + fillClass(kid) + (group ? " group" : "") + (top ? " top" : "") +
        (kid.kind === "file" && kid.change ? " c" + kid.change : "");
      box.style.cssText = "left:" + bx + "px;top:" + by + "px;width:" + bw + "px;height:" + bh + "px";
      box.dataset.id = kid.id;
      if (kid.kind === "file" && kid.change) box.dataset.change = CHANGE_WORDS[kid.change];
      box.tabIndex = top ? 0 : -1;
      box.setAttribute("aria-label", describe(kid).join("; "));
      if (bw >= 24 && bh >= 12) box.appendChild(label(kid, bw, inner));
      parent.appendChild(box);
      ++drawn;
      // A group drawn with its contents is a frame; one too small for them
      // keeps the fill of the type that takes most of it.
      if (group && depth > 0 && bw >= 40 && bh >= 34) {
        box.classList.add("open");
        drawChildren(inner, box, 1, 15, bw - 4, bh - 18, depth - 1, false);
      }
    }
  }

  function draw() {
    const map = $("map");
    map.textContent = "";
    drawn = 0;
    const w = map.clientWidth;
    const h = map.clientHeight;
    drawnSize = w + "x" + h;
    const frame = document.createDocumentFragment();
    const holder = document.createElement("div");
    frame.appendChild(holder);
    drawChildren(current, holder, 0, 0, w, h, 6, true);
    while (holder.firstChild) map.appendChild(holder.firstChild);
    if (!map.firstChild) {
      const empty = document.createElement("p");
      empty.style.padding = "8px";
      empty.textContent = current.files ? "Nothing to draw here." : "No files.";
      map.appendChild(empty);
    }
    drawPath();
  }

  function drawPath() {
    const bar = $("path");
    bar.textContent = "";
    const all = [];
    for (let n = current; n; n = n.parent) all.push(n);
    all.reverse();
    // The stops on the way: a folder that holds one folder only is one stop
    // with it, as the map draws them.
    const chain = [];
    for (let i = 0; i < all.length; ++i) {
      const stop = i === 0 ? all[0] : innerOf(all[i]);
      const names = [];
      while (i < all.length && all[i] !== stop) names.push(all[i++].name);
      names.push(stop.name);
      chain.push({ id: stop.id, name: names.join("/") });
    }
    chain.forEach((n, i) => {
      if (i > 0) {
        const sep = document.createElement("span");
        sep.className = "sep";
        sep.textContent = "/";
        sep.setAttribute("aria-hidden", "true");
        bar.appendChild(sep);
      }
      const name = i === 0 ? "all packs" : n.name;
      if (i === chain.length - 1) {
        const here = document.createElement("span");
        here.setAttribute("aria-current", "location");
        here.textContent = name;
        bar.appendChild(here);
      } else {
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = name;
        button.dataset.id = n.id;
        bar.appendChild(button);
      }
    });
  }

  // One level up: past the folders that hold one folder only.
  function upFrom(node) {
    let up = node.parent;
    while (up.parent && up.kids.length === 1) up = up.parent;
    return up;
  }

  function zoom(node, focusId) {
    if (!node || node.kind === "file") return;
    current = innerOf(node);
    hideTip();
    draw();
    const box = focusId !== undefined && $("map").querySelector('.box[data-id="' + focusId + '"]');
    if (box) box.focus();
  }

  // ---- the tip ----
  function showTip(node, x, y) {
    const tip = $("tip");
    tip.textContent = "";
    describe(node).forEach((line, i) => {
      const el = document.createElement(i === 0 ? "b" : "div");
      el.textContent = line;
      tip.appendChild(el);
    });
    tip.className = "on";
    const wrap = $("map-wrap").getBoundingClientRect();
    const left = Math.min(Math.max(0, x - wrap.left + 14), Math.max(0, wrap.width - tip.offsetWidth));
    let top = y - wrap.top + 16;
    if (top + tip.offsetHeight > wrap.height) top = Math.max(0, y - wrap.top - tip.offsetHeight - 8);
    tip.style.left = left + "px";
    tip.style.top = top + "px";
  }
  function hideTip() { $("tip").className = ""; }

  function boxNode(target) {
    const box = target && target.closest ? target.closest(".box") : null;
    return box ? [box, nodes[Number(box.dataset.id)]] : [null, null];
  }

  function wire() {
    const map = $("map");
    map.addEventListener("click", (e) => {
      const [, node] = boxNode(e.target);
      if (node) zoom(node.kind === "file" ? null : node);
    });
    map.addEventListener("mousemove", (e) => {
      const [, node] = boxNode(e.target);
      if (node) showTip(node, e.clientX, e.clientY); else hideTip();
    });
    map.addEventListener("mouseleave", hideTip);
    map.addEventListener("focusin", (e) => {
      const [box, node] = boxNode(e.target);
      if (!node) return;
      const r = box.getBoundingClientRect();
      showTip(node, r.left + Math.min(r.width / 2, 40), r.top + Math.min(r.height / 2, 20));
    });
    map.addEventListener("keydown", (e) => {
      const [, node] = boxNode(e.target);
      if (e.key === "Enter" || e.key === " ") {
        if (node && node.kind !== "file") { e.preventDefault(); zoom(node, node.kids[0] && node.kids[0].id); }
      }
    });
    document.addEventListener("keydown", (e) => {
      if ((e.key === "Escape" || e.key === "Backspace") && current.parent &&
          !(e.target && /^(INPUT|SELECT|TEXTAREA)$/.test(e.target.tagName))) {
        e.preventDefault();
        zoom(upFrom(current), current.id);
      }
    });
    $("path").addEventListener("click", (e) => {
      const id = e.target.dataset && e.target.dataset.id;
      if (id !== undefined) zoom(nodes[Number(id)], current.id);
    });
    $("colour").addEventListener("change", (e) => { colourBy = e.target.value; draw(); drawLegend(); });
    $("side").addEventListener("click", (e) => {
      const id = e.target.dataset && e.target.dataset.zoom;
      if (id !== undefined) {
        const node = nodes[Number(id)];
        zoom(node.kind === "file" ? node.parent : node, node.id);
      }
    });
    // Drawn again when the map's box changes size (a window resized or
    // narrowed, the side panels wrapped below it).
    let size = "";
    new ResizeObserver(() => {
      const now = map.clientWidth + "x" + map.clientHeight;
      if (now !== size && drawnSize !== now) draw();
      size = now;
    }).observe(map);
  }

  // ---- the side panels ----
  function cell(row, text, cls, figure) {
    const td = document.createElement(row.parentNode && row.parentNode.tagName === "THEAD" ? "th" : "td");
    if (cls) td.className = cls;
    if (figure) td.dataset.figure = figure;
    if (text instanceof Node) td.appendChild(text); else td.textContent = text;
    row.appendChild(td);
    return td;
  }
  function table(id, heads, numeric) {
    const t = $(id);
    t.textContent = "";
    const head = t.createTHead().insertRow();
    heads.forEach((h, i) => {
      const th = document.createElement("th");
      th.textContent = h;
      if (numeric[i]) th.className = "n";
      head.appendChild(th);
    });
    return t.createTBody();
  }
  function zoomLink(node, text) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "link";
    b.dataset.zoom = node.id;
    b.textContent = text;
    return b;
  }

  function drawTotals() {
    const body = table("totals", ["", "figure"], [false, true]);
    const rows = [["files", exact(root.files), "files", root.files],
      ["real size", bytes(root.real) + " (" + exact(root.real) + " B)", "real", root.real],
      ["stored size", bytes(root.stored) + " (" + exact(root.stored) + " B)", "stored", root.stored],
      ["stored / real", ratioText(root.stored, root.real)],
      ["packs", String(root.kids.length)]];
    for (const [name, text, figure, value] of rows) {
      const row = body.insertRow();
      cell(row, name);
      const td = cell(row, text, "n", figure);
      if (figure) td.dataset.value = value;
    }
  }

  function drawPacks() {
    const body = table("packs", ["pack", "files", "real", "stored", "stored/real"], [false, true, true, true, true]);
    for (const pack of root.kids) {
      const row = body.insertRow();
      let name = pack.name;
      if (pack.pack.status !== "both") name += " (" + pack.pack.status + ")";
      if (pack.pack.problems) name += " \u26a0 " + pack.pack.problems + " problems";
      cell(row, zoomLink(pack, name));
      cell(row, exact(pack.files), "n");
      cell(row, bytes(pack.real), "n");
      cell(row, bytes(pack.stored), "n");
      cell(row, ratioText(pack.stored, pack.real), "n");
    }
  }

  function drawTypes(fileNodes) {
    const byType = new Map();
    for (const f of fileNodes) {
      if (f.change === 3) continue;
      const t = byType.get(f.type) || { files: 0, real: 0, stored: 0 };
      t.files += 1; t.real += f.real; t.stored += f.stored;
      byType.set(f.type, t);
    }
    const body = table("types", ["type", "files", "real", "stored", "stored/real"], [false, true, true, true, true]);
    for (const [type, t] of [...byType.entries()].sort((a, b) => b[1].stored - a[1].stored)) {
      const row = body.insertRow();
      const name = document.createElement("span");
      const swatch = document.createElement("span");
      swatch.className = "swatch f" + (["0", "1", "2", "6", "7"].includes(String(type)) ? type : "x");
      swatch.style.cssText = "display:inline-block;width:16px;height:11px;margin-right:4px;vertical-align:middle";
      name.appendChild(swatch);
      name.appendChild(document.createTextNode(typeName(type)));
      cell(row, name);
      cell(row, exact(t.files), "n");
      cell(row, bytes(t.real), "n");
      cell(row, bytes(t.stored), "n");
      cell(row, ratioText(t.stored, t.real), "n");
    }
  }

  function drawLegend() {
    const list = $("legend");
    list.textContent = "";
    const entries = colourBy === "ratio"
      ? [["r0", "stored under 50% of real"], ["r1", "50 to 90%"], ["r2", "90 to 100%"], ["r3", "100% or more: no gain"]]
      : Object.keys(root.typeStored).map((t) => ["f" + (["0", "1", "2", "6", "7"].includes(t) ? t : "x"), typeName(t)]);
    if (data.against !== null) {
      entries.push(["c1", CHANGE_MARKS[1] + " added (solid border)"], ["c2", CHANGE_MARKS[2] + " changed (dashed)"],
        ["c3", CHANGE_MARKS[3] + " removed (dotted, old size)"]);
    }
    for (const [cls, text] of entries) {
      const li = document.createElement("li");
      const sw = document.createElement("span");
      sw.className = "swatch box " + cls;
      sw.style.position = "relative";
      li.appendChild(sw);
      li.appendChild(document.createTextNode(text));
      list.appendChild(li);
    }
  }

  // A pattern that matches the file's name, as the pack list's rules write
  // them: its extension at any depth, or else its own name.
  function ruleFor(node) {
    const escape = (s) => s.replace(/[\\*?[\]]/g, (c) => "\\" + c);
    const dot = node.name.lastIndexOf(".");
    const pattern = dot > 0 ? "*" + escape(node.name.slice(dot)) : escape(node.name);
    return JSON.stringify({ match: [pattern], "epk-cryptation": 0 });
  }

  function drawFlat(fileNodes) {
    const note = $("flat-note");
    if (Object.keys(data.types).length <= 1) {
      note.textContent = data.game + " packs store every file as it is.";
      $("flat").textContent = "";
      return;
    }
    const flat = fileNodes.filter((f) => f.change !== 3 && f.type !== 0 && f.real > 0 && f.stored >= f.real)
      .sort((a, b) => b.stored - a.stored).slice(0, 20);
    note.textContent = flat.length
      ? "Compressed or encrypted, yet stored no smaller than they are: candidates for a rule that stores them as they are (type 0), in their pack's \"rules\"."
      : "Compression shrinks every file that is not stored as is.";
    const body = table("flat", ["file", "real", "stored", "rule"], [false, true, true, false]);
    for (const f of flat) {
      const row = body.insertRow();
      cell(row, zoomLink(f, pathOf(f)), "path");
      cell(row, bytes(f.real), "n");
      cell(row, bytes(f.stored), "n");
      const code = document.createElement("code");
      code.textContent = ruleFor(f);
      cell(row, code);
    }
  }

  function drawChanges(fileNodes) {
    if (data.against === null) return null;
    $("changes-box").hidden = false;
    $("changes-title").textContent = "Changes against " + data.against;
    const changed = fileNodes.filter((f) => f.change);
    const counts = [0, 0, 0, 0];
    for (const f of changed) counts[f.change]++;
    const summary = $("changes-summary");
    summary.textContent = "";
    [1, 3, 2].forEach((c, i) => {
      const span = document.createElement("span");
      span.dataset.figure = CHANGE_WORDS[c];
      span.dataset.value = counts[c];
      span.textContent = counts[c] + " " + CHANGE_WORDS[c];
      if (i > 0) summary.appendChild(document.createTextNode(", "));
      summary.appendChild(span);
    });
    const delta = (f) => (f.change === 3 ? -f.oldStored : f.stored - (f.change === 2 ? f.oldStored : 0));
    changed.sort((a, b) => Math.abs(delta(b)) - Math.abs(delta(a)));
    const body = table("changes", ["", "file", "stored", "change"], [false, false, true, true]);
    const shown = changed.slice(0, 500);
    for (const f of shown) {
      const row = body.insertRow();
      const mark = document.createElement("span");
      mark.className = "mark c" + f.change;
      mark.textContent = CHANGE_MARKS[f.change] + " " + CHANGE_WORDS[f.change];
      cell(row, mark);
      cell(row, zoomLink(f, pathOf(f)), "path");
      cell(row, f.change === 3 ? bytes(f.oldStored) + " \u2192 \u2013"
        : f.change === 2 ? bytes(f.oldStored) + " \u2192 " + bytes(f.stored) : bytes(f.stored), "n");
      const d = delta(f);
      cell(row, (d > 0 ? "+" : d < 0 ? "\u2212" : "\u00b1") + exact(Math.abs(d)) + " B", "n");
    }
    if (changed.length > shown.length) {
      const row = body.insertRow();
      cell(row, "");
      cell(row, "and " + exact(changed.length - shown.length) + " more");
    }
    return changed;
  }

  // ---- self-test ----
  function selfTest(fileNodes, changed) {
    const expect = new URLSearchParams(location.hash.slice(1).replace(/^selftest&?/, ""));
    const fails = [];
    const check = (ok, what) => { if (!ok) fails.push(what); };
    const figure = (name) => {
      const el = document.querySelector('[data-figure="' + name + '"]');
      return el ? Number(el.dataset.value) : NaN;
    };
    check($("map").querySelectorAll(".box").length > 0, "the map draws no box");
    for (const name of ["files", "real", "stored", "added", "removed", "changed"]) {
      if (expect.has(name)) {
        check(figure(name) === Number(expect.get(name)),
          name + ": the page shows " + figure(name) + ", korvath-inspect " + expect.get(name));
      }
    }
    // A click on a pack zooms into it; the path bar leads back.
    const first = $("map").querySelector(".box.group.top");
    check(first !== null, "no pack box to click");
    if (first) {
      const pack = nodes[Number(first.dataset.id)];
      first.click();
      check(current === innerOf(pack), "a click on " + pack.name + " does not zoom into it");
      check($("path").querySelectorAll("button").length >= 1, "the path bar has no way back");
      const inside = [...$("map").querySelectorAll(".box.top")].map((b) => nodes[Number(b.dataset.id)]);
      check(inside.length > 0 && inside.every((n) => n.parent === current), "the zoomed map shows other boxes");
      const back = $("path").querySelector("button");
      if (back) back.click();
      check(current === root, "the path bar does not lead back");
      check($("map").querySelector('.box.top[data-id="' + pack.id + '"]') !== null, "the pack is not drawn again");
      // The same by keyboard: Enter on the focused pack, Escape back up.
      const again = $("map").querySelector('.box.top[data-id="' + pack.id + '"]');
      again.focus();
      check(document.activeElement === again, "a pack's box takes no focus");
      again.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      check(current === innerOf(pack), "Enter on " + pack.name + " does not zoom into it");
      document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      check(current === root, "Escape does not lead back up");
    }
    // Every changed file is marked where its folder is drawn.
    if (changed) {
      for (const f of changed.slice(0, 50)) {
        zoom(f.parent);
        const box = $("map").querySelector('.box[data-id="' + f.id + '"]');
        check(box !== null && box.dataset.change === CHANGE_WORDS[f.change] &&
          box.textContent.includes(CHANGE_WORDS[f.change]), pathOf(f) + " is not marked " + CHANGE_WORDS[f.change]);
      }
      zoom(root);
      if (expect.has("marked")) {
        check(expect.get("marked").split(",").every((p) => changed.some((f) => pathOf(f) === p)),
          "the changed files are not those expected: " + changed.map(pathOf).join(", "));
      }
    }
    for (const e of errors) fails.push(e);
    const out = $("selftest");
    out.hidden = false;
    out.textContent = fails.length ? "SELFTEST FAIL\n" + fails.join("\n") : "SELFTEST PASS";
  }

  try {
    const fileNodes = build();
    current = root;
    $("build").textContent = data.game + ": " + data.build;
    $("summary").textContent = exact(root.files) + " files in " + root.kids.length + " packs, " +
      bytes(root.stored) + " stored for " + bytes(root.real) + " real (" + ratioText(root.stored, root.real) + ")" +
      (data.against !== null ? ", against " + data.against : "");
    wire();
    draw();
    drawTotals();
    drawLegend();
    drawPacks();
    drawTypes(fileNodes);
    drawFlat(fileNodes);
    const changed = drawChanges(fileNodes);
    // From the start of the page's navigation, and of this script, to the
    // map drawn with its panels (bench/map.sh reads them).
    document.body.dataset.drawMs = Math.round(performance.now());
    document.body.dataset.scriptMs = Math.round(performance.now() - started);
    if (location.hash.startsWith("#selftest")) selfTest(fileNodes, changed);
  } catch (e) {
    errors.push("exception: " + (e && e.stack ? e.stack : e));
    const out = $("selftest");
    out.hidden = false;
    out.textContent = "SELFTEST FAIL\n" + errors.join("\n");
  }
})();
