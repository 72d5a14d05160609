/*
 * Holds a complete web page as one string constant and hands out a view of it. In the browser, the
 * page's script opens an EventSource on "/stream", parses each "state" event as JSON and passes
 * the same object to four draw functions, which fill elements found by id. No values are kept
 * between events, so each event must carry the full set of fields. When the connection drops, the
 * footer says so while the last drawn values stay on screen; the browser's EventSource normally
 * reconnects by itself, and onopen then shows "live" again.
 */
#include "Diag/DiagPage.h"

namespace kr {
namespace {

// The raw literal ends at the first parenthesis followed by HTML and a quote, so the page must not
// contain that sequence; backslashes in it are not escapes. Numeric fields such as bpm, vol and
// the peaks must be present, since toFixed on a missing one throws and the rest of that event is
// not drawn. The loop bar shows the head's place within the loop: loopIn 1000, loopOut 5000 and
// head 2000 give 25%. A head outside the loop is held at 0 or 100%, and a span of at least 1
// avoids dividing by zero in an empty loop.
constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Korvalin Diag</title>
<style>
body { background: #0a0a0d; color: #ddd; font: 12px ui-monospace, Menlo, Consolas, monospace;
       margin: 18px; }
h1 { color: #4da5ff; font-size: 16px; letter-spacing: 2px; margin: 0 0 14px; }
h2 { color: #888; font-size: 12px; font-weight: normal; margin: 0 0 8px; }
main { display: grid; grid-template-columns: 1fr 1fr; gap: 18px; max-width: 900px; }
section { background: #15151a; border-radius: 8px; padding: 12px; }
.wide { grid-column: 1 / span 2; }
.flags { display: flex; gap: 6px; margin-bottom: 8px; }
.flag { background: #2a2a31; color: #888; border-radius: 4px; padding: 2px 6px; min-width: 24px;
        min-height: 14px; text-align: center; }
.flag.play { background: #4f4; color: #000; }
.flag.rec { background: #f44; color: #000; }
.row { display: flex; justify-content: space-between; margin: 3px 0; }
.dim { color: #888; }
.bar { position: relative; height: 4px; background: #2a2a31; border-radius: 2px; margin-top: 8px; }
.bar .fill { position: absolute; left: 0; top: 0; bottom: 0; background: #4da5ff; }
.bar .mark { position: absolute; top: -2px; bottom: -2px; width: 1px; background: #fff; }
.meter { height: 5px; background: #2a2a31; border-radius: 2px; margin: 2px 0 6px; overflow: hidden; }
.meter div { height: 100%; width: 0; background: linear-gradient(90deg, #4f4, #ff4 70%, #f44);
             transition: width 50ms linear; }
.track { margin-bottom: 8px; }
footer { margin-top: 14px; color: #888; }
#conn.live { color: #4f4; }
#conn.error { color: #f44; }
</style>
</head>
<body>
<h1>KORVALIN DIAG</h1>
<main>
<section>
<h2>Transport</h2>
<div class="flags"><span class="flag" id="fPlay">STOP</span><span class="flag" id="fRec"></span
><span class="flag" id="fLoop"></span><span class="flag" id="fDir">FWD</span
><span class="flag" id="fSpeed">1x</span></div>
<div class="row"><span class="dim">head</span><span id="head">—</span></div>
<div class="row"><span class="dim">loop</span><span id="loop">—</span></div>
<div class="row"><span class="dim">bpm</span><span id="bpm">—</span></div>
<div class="bar"><div class="fill" id="barFill"></div><div class="mark" id="barMark"></div></div>
</section>
<section>
<h2>Master Meters</h2>
<div class="row"><span class="dim">In L</span><span id="vInL">—</span></div>
<div class="meter"><div id="mInL"></div></div>
<div class="row"><span class="dim">In R</span><span id="vInR">—</span></div>
<div class="meter"><div id="mInR"></div></div>
<div class="row"><span class="dim">Out L</span><span id="vOutL">—</span></div>
<div class="meter"><div id="mOutL"></div></div>
<div class="row"><span class="dim">Out R</span><span id="vOutR">—</span></div>
<div class="meter"><div id="mOutR"></div></div>
</section>
<section class="wide">
<h2>Tracks</h2>
<div id="tracks"><span class="dim">no tracks</span></div>
</section>
<section class="wide">
<h2>Integrations</h2>
<div class="row"><span class="dim">OSC out</span><span id="osc">—</span></div>
<div class="row"><span class="dim">Auto-loop</span><span id="autoLoop">—</span></div>
<div class="row"><span class="dim">MIDI mode</span><span id="midiMode">—</span></div>
<div class="row"><span class="dim">Tape length</span><span id="tapeLength">—</span></div>
</section>
</main>
<footer>· <span id="conn">disconnected</span></footer>
<script>
"use strict";
const $ = (id) => document.getElementById(id);

function time(frames, rate) {
  return rate > 0 ? (frames / rate).toFixed(2) + "s" : "—";
}
function percent(level) {
  return Math.min(100, Math.round(level * 100)) + "%";
}
function flag(el, text, cls) {
  el.textContent = text;
  el.className = "flag" + (cls ? " " + cls : "");
}
function meter(parent, level) {
  const outer = document.createElement("div");
  outer.className = "meter";
  const inner = document.createElement("div");
  inner.style.width = percent(level);
  outer.appendChild(inner);
  parent.appendChild(outer);
}

function drawTransport(s) {
  flag($("fPlay"), s.playing ? "PLAY" : "STOP", s.playing ? "play" : "");
  flag($("fRec"), s.recording ? "REC" : "", s.recording ? "rec" : "");
  flag($("fLoop"), s.loopActive ? "LOOP" : "", s.loopActive ? "play" : "");
  flag($("fDir"), s.tapeDir < 0 ? "REV" : "FWD", "");
  flag($("fSpeed"), s.tapeSpeed === 1 ? "0.5x" : s.tapeSpeed === 2 ? "2x" : "1x", "");
  $("head").textContent = time(s.head, s.sampleRate);
  $("loop").textContent = time(s.loopIn, s.sampleRate) + " → " + time(s.loopOut, s.sampleRate);
  $("bpm").textContent = s.bpm.toFixed(1) + " · " + s.bars + "b " + s.beats + "q";
  const span = Math.max(1, s.loopOut - s.loopIn);
  const at = Math.min(100, Math.round((Math.max(s.head, s.loopIn) - s.loopIn) / span * 100));
  $("barFill").style.width = at + "%";
  $("barMark").style.left = at + "%";
}

function drawMeters(s) {
  for (const [name, level] of [["InL", s.peakInL], ["InR", s.peakInR],
                               ["OutL", s.peakOutL], ["OutR", s.peakOutR]]) {
    $("v" + name).textContent = level.toFixed(3);
    $("m" + name).style.width = percent(level);
  }
}

function drawTracks(s) {
  const list = $("tracks");
  list.replaceChildren();
  if (s.tracks.length === 0) {
    const none = document.createElement("span");
    none.className = "dim";
    none.textContent = "no tracks";
    list.appendChild(none);
    return;
  }
  for (const t of s.tracks) {
    const row = document.createElement("div");
    row.className = "track";
    const title = document.createElement("div");
    title.textContent = "T" + (t.i + 1) + (t.side === 1 ? "B" : "A") +
        (t.i === s.activeTrack ? " ●" : "") + (t.muted ? " (muted)" : "");
    const line = document.createElement("div");
    line.className = "dim";
    line.textContent = "vol " + t.vol.toFixed(2) + " · L " + t.peakL.toFixed(3) +
        " / R " + t.peakR.toFixed(3);
    row.append(title, line);
    meter(row, t.peakL);
    meter(row, t.peakR);
    list.appendChild(row);
  }
}

function drawIntegrations(s) {
  $("osc").textContent = s.oscOutEnabled ? "→ " + s.oscOutHost + ":" + s.oscOutPort : "off";
  $("autoLoop").textContent = s.autoLoopOnFirstRecord ? "on" : "off";
  $("midiMode").textContent = ["normal", "hold", "persistent"][s.midiTriggerMode] ??
      String(s.midiTriggerMode);
  $("tapeLength").textContent = time(s.tapeLength, s.sampleRate);
}

const conn = $("conn");
const stream = new EventSource("/stream");
stream.onopen = () => { conn.textContent = "live"; conn.className = "live"; };
stream.onerror = () => { conn.textContent = "disconnected"; conn.className = "error"; };
stream.addEventListener("state", (event) => {
  const s = JSON.parse(event.data);
  drawTransport(s);
  drawMeters(s);
  drawTracks(s);
  drawIntegrations(s);
});
</script>
</body>
</html>
)HTML";

} // namespace

// The script and the markup depend on each other through ids, some of them built from parts:
// drawMeters joins "v" or "m" with "InL", so a search for "vInL" finds only the markup. Track rows
// are rebuilt on every event, while the master meters keep their elements, which is what lets
// their width transition run. Codes in the event must match the script: tapeSpeed 1 is shown as
// 0.5x, 2 as 2x and others as 1x, and midiTriggerMode indexes a list of three names, with other
// values shown as they are.
std::string_view diagPage() {
    // The view points at a literal with static storage, so it stays valid for the whole run and
    // nothing is copied. Its size counts bytes, not characters: the dashes and arrows in the page
    // take several bytes each in UTF-8.
    return kPage;
}

} // namespace kr
