#include "status/StatusPage.h"

QByteArray statusPageHtml()
{
    return QByteArrayLiteral(R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tresqual relay</title>
<style>
body { font-family: sans-serif; margin: 1em; color: #222; background: #fafafa; }
h1 { font-size: 1.3em; margin: 0 0 .5em; }
.summary { display: flex; flex-wrap: wrap; gap: .5em 2em; margin-bottom: 1em; }
.summary div span { font-weight: bold; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: .3em .6em; border-bottom: 1px solid #ddd; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
.live { color: #176b1c; font-weight: bold; }
.waiting, .connecting, .replaying { color: #8a5a00; font-weight: bold; }
.down { color: #b00020; font-weight: bold; }
#stale { color: #b00020; }
@media (max-width: 40em) {
  thead { display: none; }
  tr { display: block; border-bottom: 2px solid #ccc; padding: .3em 0; }
  td { display: block; border: none; padding: .1em .3em; }
  td::before { content: attr(data-label) ": "; font-weight: bold; }
  td.n { text-align: left; }
}
</style>
</head>
<body>
<h1>Tresqual relay</h1>
<div class="summary">
  <div>Server: <span id="server">...</span></div>
  <div>Scoring system: <span id="source">...</span></div>
  <div>Journal: <span id="journal">...</span></div>
  <div id="stale"></div>
</div>
<div class="summary" id="bridges"></div>
<table>
  <thead><tr><th>#</th><th>Scoreboard</th><th>State</th><th>Since</th><th>Bytes sent</th>
  <th>Bytes/s</th><th>Relinks</th><th>Last error</th></tr></thead>
  <tbody id="scoreboards"></tbody>
</table>
<script>
"use strict";
function cell(row, label, text, numeric) {
  const td = row.insertCell();
  td.textContent = text;
  td.dataset.label = label;
  if (numeric) td.className = "n";
  return td;
}
function when(time) { return time ? new Date(time).toLocaleTimeString() : ""; }
function show(s) {
  document.getElementById("server").textContent =
    s.server.running ? "listening on port " + s.server.port : "stopped";
  document.getElementById("source").textContent = s.source.connected
    ? s.source.peer + ", " + s.source.bytes + " bytes since " + when(s.source.since)
    : "not connected";
  document.getElementById("journal").textContent = s.journal.bytes + " bytes in " +
    s.journal.chunks + " chunks" + (s.journal.complete ? "" : " (no longer complete)");
  const bridges = document.getElementById("bridges");
  bridges.replaceChildren();
  for (const r of s.bridges || []) {
    const line = document.createElement("div");
    line.className = "bridge";
    line.textContent = (r.role === "publish" ? "Publishing to " : "Source from ") + r.url +
      ": " + (r.connected ? "connected" : "not connected") +
      ", last entry " + (r.lastEntryId || "none") + ", " + r.entriesBehind + " behind, " +
      r.outages + " outages, " + r.gaps + " gaps";
    bridges.appendChild(line);
  }
  const body = document.getElementById("scoreboards");
  body.replaceChildren();
  for (const b of s.scoreboards) {
    const row = body.insertRow();
    row.className = "scoreboard";
    cell(row, "#", b.slot, true);
    cell(row, "Scoreboard", b.address + ":" + b.port);
    cell(row, "State", b.state).className = b.state;
    cell(row, "Since", when(b.since));
    cell(row, "Bytes sent", b.bytesSent, true);
    cell(row, "Bytes/s", Math.round(b.bytesPerSecond), true);
    cell(row, "Relinks", b.relinks, true);
    cell(row, "Last error", b.lastError ? when(b.lastErrorAt) + " " + b.lastError : "");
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
