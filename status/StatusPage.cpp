/*
 * Returns a whole HTML page as one constant byte array; the work happens in the browser, in the
 * script at its end. There refresh() fetches the JSON and passes it to show(), which rewrites the
 * headline and facts and builds the board cards anew, so no figures are carried from one round to
 * the next. A fetch, parse or drawing step that throws ends in one catch, which fills the stale
 * notice and leaves on screen what was drawn; the next good round empties the notice, and CSS
 * hides it while empty. State words double as CSS classes and as keys of the marks table.
 */
#include "status/StatusPage.h"

// One page, with its style and script, that needs nothing from elsewhere: it reads
// /status.json every second. Made to be read across a room on a wall screen (a headline that
// says at once whether every scoreboard is live, a card per board in large type) and to fold
// into one column on a phone. A state is told by its word and its mark as well as its colour.
QByteArray statusPageHtml()
{
    // The html delimiter lets quotes and parentheses stand freely in the page; the literal ends at
    // the first )html" and the text must not contain that sequence earlier. Strings from the JSON
    // are put in as text nodes, so angle brackets in a name show as characters. A chart's top is
    // 1.25 times the rate four fifths up its sorted nonzero samples: with nine of 100 and one of
    // 1000 that is index 7, so the top is 125, 100 is drawn at y 7.4 and 1000 is clipped to y 2.
    // In the headline, boards neither live nor down count as waiting.
    return QByteArrayLiteral(R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tresqual relay</title>
<style>
:root { --bg: #10161d; --card: #1b242e; --text: #eef2f6; --dim: #a9b4c0;
        --live: #5fb0ff; --wait: #ffbf3f; --down: #d3173a; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", sans-serif; margin: 0; padding: .8em 1em;
       background: var(--bg); color: var(--text); font-size: clamp(15px, 1.25vw, 30px); }
header { border-radius: .4em; padding: .5em .8em; margin-bottom: .8em; background: var(--card);
         border-left: .5em solid var(--dim); }
header.allLive { border-left-color: var(--live); }
header.someDown { background: var(--down); border-left-color: #fff; }
header.someWaiting { border-left-color: var(--wait); }
#headline { font-size: 2.3em; font-weight: bold; margin: 0; line-height: 1.2; }
.facts { display: flex; flex-wrap: wrap; gap: .2em 2em; margin-top: .3em; color: var(--text); }
.facts b { font-weight: bold; }
#stale { color: #fff; background: var(--down); padding: 0 .4em; border-radius: .2em; }
#stale:empty { display: none; }
.grid { display: grid; gap: .8em;
        grid-template-columns: repeat(auto-fill, minmax(min(100%, 24em), 1fr)); }
.card { background: var(--card); border-radius: .4em; padding: .6em .8em;
        border: .25em solid transparent; }
.card h2 { font-size: 1em; font-weight: normal; color: var(--dim); margin: 0;
           overflow-wrap: anywhere; }
.card h2 .slot { color: var(--text); font-weight: bold; margin-right: .4em; }
.state { font-size: 1.9em; font-weight: bold; margin: .1em 0; }
.state .word { text-transform: uppercase; letter-spacing: .03em; }
.state .for { font-weight: normal; font-size: .7em; margin-left: .3em; }
.live .state { color: var(--live); }
.connecting .state, .replaying .state, .waiting .state { color: var(--wait); }
.card.waiting { border-color: var(--wait); border-style: dashed; }
.card.down { border-color: var(--down); }
.down .state { color: #fff; background: var(--down); border-radius: .2em; padding: 0 .3em; }
dl { display: grid; grid-template-columns: auto 1fr auto 1fr; gap: .1em .6em; margin: .3em 0; }
dt { color: var(--dim); }
dd { margin: 0; font-variant-numeric: tabular-nums; }
.error { color: var(--dim); font-size: .85em; overflow-wrap: anywhere; }
svg.chart { width: 100%; height: 3.2em; display: block; color: var(--live); }
.down svg.chart { color: var(--down); }
svg.chart .ground { fill: #000; opacity: .25; }
svg.chart .area { fill: currentColor; opacity: .25; }
svg.chart .line { fill: none; stroke: currentColor; stroke-width: 1.5;
                  vector-effect: non-scaling-stroke; }
.chartNote { color: var(--dim); font-size: .8em; }
#more { margin-top: .8em; }
.grid.compact { grid-template-columns: repeat(auto-fill, minmax(min(100%, 20em), 1fr));
                gap: .5em; }
.compact .card.board { padding: .3em .6em; }
.compact .card.board .state { font-size: 1.3em; }
.compact .card.board svg.chart, .compact .card.board .chartNote,
.compact .card.board dl { display: none; }
.compact .card.board .error { margin: 0; }
@media (max-width: 40em) {
  body { padding: .5em; }
  #headline { font-size: 1.6em; }
  .state { font-size: 1.5em; }
  dl { grid-template-columns: auto 1fr; }
}
</style>
</head>
<body>
<header id="summary">
  <p id="headline">...</p>
  <div class="facts">
    <span>Server: <b id="server">...</b></span>
    <span>Scoring system: <b id="source">...</b></span>
    <span id="stale" role="alert"></span>
  </div>
</header>
<main>
  <section class="grid" id="scoreboards" aria-label="Scoreboards"></section>
  <section class="grid" id="more">
    <article class="card live" id="sourceCard">
      <h2><span class="slot">Scoring system</span><span id="sourceFrom"></span></h2>
      <div id="sourceChart"></div>
      <dl id="sourceFigures"></dl>
    </article>
    <article class="card" id="recordingCard" hidden>
      <h2><span class="slot">Recording</span></h2>
      <p class="state"><span class="word" id="recordingState"></span></p>
      <dl id="recordingFigures"></dl>
      <p class="error" id="recordingError"></p>
    </article>
    <article class="card" id="clientCard" hidden>
      <h2><span class="slot">Boards that connect in</span></h2>
      <dl id="clientFigures"></dl>
      <div id="clients"></div>
    </article>
    <article class="card" id="pairCard" hidden>
      <h2><span class="slot">Venue pair</span></h2>
      <p class="state"><span class="word" id="pairRole"></span></p>
      <dl id="pairFigures"></dl>
      <div id="pairLinks"></div>
    </article>
    <article class="card" id="bridgeCard" hidden>
      <h2><span class="slot">Redis</span></h2>
      <div id="bridges"></div>
    </article>
  </section>
</main>
<script>
"use strict";
const marks = {live: "\u25cf", connecting: "\u25d4", replaying: "\u25d1", waiting: "\u25cc",
               down: "\u2716", standby: "\u25cb"};
function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}
function size(n) {
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; ++i; }
  return (i === 0 ? Math.round(n) : n.toFixed(1)) + " " + units[i];
}
function rate(n) { return size(n) + "/s"; }
function duration(s) {
  s = Math.max(0, Math.floor(s));
  if (s < 60) return s + " s";
  if (s < 3600) return Math.floor(s / 60) + " min " + (s % 60) + " s";
  if (s < 86400) return Math.floor(s / 3600) + " h " + Math.floor(s % 3600 / 60) + " min";
  return Math.floor(s / 86400) + " d " + Math.floor(s % 86400 / 3600) + " h";
}
function tlsText(t) {
  if (!t) return "In clear.";
  if (!t.peerExpiry) return "TLS, no server certificate seen yet.";
  const days = Math.floor(t.peerExpirySeconds / 86400);
  return "TLS" + (t.protocol ? " " + t.protocol : "") + "; server certificate " + t.peerSubject +
    ", expires " + t.peerExpiry.slice(0, 10) +
    (t.peerExpirySeconds < 0 ? " (EXPIRED)" : " (in " + days + " days)") + ".";
}
function sentinelText(m) {
  if (!m) return "";
  return " Through sentinels: master " + (m.master ? m.master + " for " +
    duration(m.masterForSeconds) : "none yet") + ", " + m.failovers + " failovers, " +
    m.secondsWithoutMaster.toFixed(1) + " s without a master.";
}
// Times of day as the log writes them: 24-hour, UTC.
function when(time) { return time ? new Date(time).toISOString().slice(11, 19) + " UTC" : ""; }
function plural(n, word) { return n + " " + word + (n === 1 ? "" : "s"); }
function figures(list, pairs) {
  list.replaceChildren();
  for (const [name, value] of pairs) {
    list.append(el("dt", "", name), el("dd", "", value));
  }
}
// Bytes per second over the last ten minutes, oldest first, as a filled line that grows in
// from the right.
function chart(history, step) {
  const box = el("div");
  const points = history || [];
  const span = 600 / step; // the chart's width, in steps
  // Scaled to the rate it mostly has: a short burst (a late board's replay) is drawn clipped at
  // the top and leaves the live trace readable.
  const sorted = points.filter(v => v > 0).sort((a, b) => a - b);
  const usual = sorted.length ? sorted[Math.floor((sorted.length - 1) * 0.8)] : 0;
  const top = Math.max(1, usual * 1.25);
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("class", "chart");
  svg.setAttribute("viewBox", "0 0 120 30");
  svg.setAttribute("preserveAspectRatio", "none");
  svg.setAttribute("role", "img");
  const ground = document.createElementNS(ns, "rect");
  ground.setAttribute("class", "ground");
  ground.setAttribute("width", "120");
  ground.setAttribute("height", "30");
  svg.append(ground);
  if (points.length > 1) {
    const x = i => 120 - (points.length - 1 - i) * (120 / (span - 1));
    const y = v => 29 - Math.min(v, top) / top * 27;
    const line = points.map((v, i) => x(i).toFixed(2) + "," + y(v).toFixed(2)).join(" ");
    const area = document.createElementNS(ns, "polygon");
    area.setAttribute("class", "area");
    area.setAttribute("points", x(0).toFixed(2) + ",30 " + line + " 120,30");
    const stroke = document.createElementNS(ns, "polyline");
    stroke.setAttribute("class", "line");
    stroke.setAttribute("points", line);
    svg.append(area, stroke);
  }
  const note = "bytes per second, last 10 min" +
    (points.length > 1 ? "; peak " + rate(Math.max(...points)) : "");
  svg.setAttribute("aria-label", note);
  box.append(svg, el("div", "chartNote", note));
  return box;
}
function boardCard(b, step) {
  const card = el("article", "card board " + b.state);
  card.dataset.slot = b.slot;
  const title = el("h2");
  title.append(el("span", "slot", "#" + b.slot), el("span", "address", b.place));
  const state = el("p", "state");
  const mark = el("span", "mark", marks[b.state] || "");
  mark.setAttribute("aria-hidden", "true");
  // A board that replays is behind the present until it has caught up.
  const word = b.state === "replaying" ?
    "catching up, " + duration(b.secondsBehind) + " behind" : b.state;
  state.append(mark, " ", el("span", "word", word), " ",
               el("span", "for", b.seconds === null || b.state === "replaying" ? "" :
                                 duration(b.seconds)));
  const list = el("dl");
  const pairs = [["Sent", size(b.bytesSent)], ["Rate", rate(b.bytesPerSecond)],
                 ["Relinks", String(b.relinks)], ["Failed tries", String(b.connectFailures)]];
  for (const d of b.details || []) {
    pairs.push([d.label, d.rate === undefined ? d.text : d.text + ", at most " + rate(d.rate)]);
  }
  figures(list, pairs);
  card.append(title, state, chart(b.history, step), list);
  if (b.lastError) card.append(el("p", "error", "Last failure " + when(b.lastErrorAt) + ": " +
                                   b.lastError));
  return card;
}
function headline(s) {
  const boards = s.scoreboards;
  const count = state => boards.filter(b => b.state === state).length;
  const live = count("live"), down = count("down"), waiting = boards.length - live - down;
  const header = document.getElementById("summary");
  let text, kind;
  if (!s.server.running) {
    text = "\u2716 Relay stopped"; kind = "someDown";
  } else if (boards.length === 0) {
    text = "No scoreboard linked"; kind = "";
  } else if (count("standby") === boards.length) {
    text = "Standby: " + plural(boards.length, "scoreboard") + " linked when this relay takes over";
    kind = "";
  } else {
    text = (down ? "\u2716 " : waiting ? "\u25cc " : "\u2714 ") + live + " of " +
      plural(boards.length, "scoreboard") + " live" + (down ? ", " + down + " down" : "") +
      (waiting ? ", " + waiting + " not yet" : "");
    kind = down ? "someDown" : waiting ? "someWaiting" : "allLive";
  }
  // Boards that are live get nothing new while the source cannot be read.
  if (s.server.running && s.source.state === "lost") {
    text = "\u2716 Scoring system lost" +
      (boards.length ? "; " + live + " of " + plural(boards.length, "scoreboard") + " live" : "");
    kind = "someDown";
  }
  document.getElementById("headline").textContent = text;
  header.className = kind;
}
// The source, of whatever kind: what it is and for how long, or why it cannot be read.
function sourceText(source) {
  if (source.connected) {
    return source.peer + (source.line ? " at " + source.line : "") + " for " +
      duration(source.seconds);
  }
  if (source.state === "lost") {
    return "LOST" + (source.seconds === null ? "" : " for " + duration(source.seconds)) + ": " +
      source.lastFailure;
  }
  return "not connected";
}
function show(s) {
  headline(s);
  document.getElementById("server").textContent = !s.server.running ? "stopped"
    : s.server.sourceStream ? "reading the stream " + s.server.sourceStream
    : s.server.port === null ? "listening on no port (" + s.source.kind + " source)"
    : "listening on port " + s.server.port;
  document.getElementById("source").textContent = sourceText(s.source);
  const step = s.historyStepSeconds;
  const grid = document.getElementById("scoreboards");
  // Past five boards each is one compact row, so that every board, the source and Redis fit
  // on a wall screen without scrolling.
  grid.className = "grid" + (s.scoreboards.length > 5 ? " compact" : "");
  grid.replaceChildren(...s.scoreboards.map(b => boardCard(b, step)));
  document.getElementById("sourceFrom").textContent =
    s.source.kind === "tcp" ? "" : " (" + s.source.kind + ")";
  document.getElementById("sourceCard").className =
    "card " + (s.source.state === "lost" ? "down" : "live");
  document.getElementById("sourceChart").replaceChildren(chart(s.source.history, step));
  figures(document.getElementById("sourceFigures"), [
    ["Received", size(s.source.bytes)],
    ["Journal", size(s.journal.bytes) + (s.journal.complete ? "" : " (no longer all)")],
    ["Turned away", String(s.source.refused)], ["Waiting", String(s.source.candidates)]]);
  // Boards that connect in, over TCP and over WebSocket: one card, a part for each door.
  const doors = [["TCP", s.boardClients], ["WebSocket", s.webSocketClients]].filter(d => d[1]);
  document.getElementById("clientCard").hidden = doors.length === 0;
  document.getElementById("clientFigures").replaceChildren();
  document.getElementById("clients").replaceChildren();
  for (const [name, c] of doors) {
    const part = el("dl");
    document.getElementById("clientFigures").append(el("p", "", name +
      (c.listen ? " on " + c.listen : " (closed)")), part);
    figures(part, [
      ["Connected", String(c.connected)], ["Let in", String(c.accepted)],
      ["Turned away", String(c.refused)], ["Sent", size(c.bytesSent)],
      ["Cut", String(c.cut.journalLimit + c.cut.behindLimit + c.cut.stalled + c.cut.misbehaved)]]);
    document.getElementById("clients").append(...c.clients.map(k => el("p",
      k.connected ? "client" : "client error", k.peer + " since " + when(k.since) + ": " +
      size(k.bytesSent) + (k.connected ? (k.secondsBehind > 0 ? ", " +
      duration(Math.round(k.secondsBehind)) + " behind" : ", live")
      : ", gone " + when(k.endedAt) + (k.cut ? ": cut, " + k.cut : "")))));
  }
  const bridges = document.getElementById("bridges");
  bridges.replaceChildren(...(s.bridges || []).map(r => el("p", "bridge",
    (r.role === "publish" ? "Publishing to " : "Reading ") + r.url + ": " +
    (r.connected ? "connected" : "NOT CONNECTED") + ", last entry " + (r.lastEntryId || "none") +
    ", " + r.entriesBehind + " behind, " + plural(r.outages, "outage") + ", " +
    plural(r.gaps, "gap") +
    (r.failure ? "; " + r.failure : "") + ". " + tlsText(r.tls) + sentinelText(r.sentinels))));
  document.getElementById("bridgeCard").hidden = bridges.childElementCount === 0;
  const pair = s.pair;
  document.getElementById("pairCard").hidden = !pair;
  if (pair) {
    document.getElementById("pairCard").className = "card " + (pair.role === "active" ||
      (pair.follow && pair.follow.following) ? "live" : "down");
    document.getElementById("pairRole").textContent = pair.role;
    const facts = [["Since", when(pair.since)], ["Failovers", String(pair.failovers)]];
    if (pair.venueAddress) facts.push(["Venue address", pair.venueAddress]);
    const pairFigures = document.getElementById("pairFigures");
    pairFigures.replaceChildren();
    figures(pairFigures, facts);
    const f = pair.follow;
    document.getElementById("pairLinks").replaceChildren(...pair.followers.map(k => el("p",
      "client", "Standby " + k.peer + " at " + size(k.offset) + ", " + size(k.lagBytes) +
      " behind")), ...(f && pair.role === "standby" ? [el("p", f.following ? "client" :
      "client error", "Following " + f.active + (f.following ? ": at " + size(f.offset) + ", " +
      size(f.lagBytes) + " behind" : ": NOT FOLLOWING" + (f.lastFailure ? ", " + f.lastFailure :
      "")))] : []));
  }
  const r = s.recording;
  document.getElementById("recordingCard").hidden = !r;
  if (r) {
    document.getElementById("recordingCard").className = "card " +
      (r.state === "recording" ? "live" : r.state === "stopped" ? "down" : "waiting");
    document.getElementById("recordingState").textContent = r.state;
    figures(document.getElementById("recordingFigures"), [
      ["File", r.file ? r.file.split("/").pop() : "none yet"], ["Written", size(r.bytes)]]);
    document.getElementById("recordingError").textContent =
      r.lastError ? "Last stop: " + r.lastError : "";
  }
}
async function refresh() {
  try {
    const answer = await fetch("/status.json", {cache: "no-store"});
    show(await answer.json());
    document.getElementById("stale").textContent = "";
  } catch (e) {
    document.getElementById("stale").textContent = "The relay does not answer.";
  }
}
refresh();
setInterval(refresh, 1000);
</script>
</body>
</html>
)html");
}
