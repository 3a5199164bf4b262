// The live page: the latest record, and plots of the last hour or day from
// /api/records, kept up to date by the event stream /api/events. Plain
// script and SVG, served by the monitor itself; nothing from elsewhere.
"use strict";

(function () {
  const DAY_MS = 86400e3;
  const SVG = "http://www.w3.org/2000/svg";
  // Moonlight to full daylight, lux.
  const LUX_LOW = 0.1;
  const LUX_HIGH = 1e5;

  const state = {
    records: [],        // oldest first, each with t, its time in ms
    spanMs: 3600e3,
    intervalS: 10,
    started: null,      // the monitor's start, as its stream says it
    source: null,
    retry: null,
    drawing: false,
  };

  const $ = (id) => document.getElementById(id);

  // A record's number as it is, to one decimal at most.
  // As the record has it: its illuminance carries the digits the counts
  // do (0.0512, 51.2, 5123), its colour temperature whole kelvins.
  function number(value) {
    return String(value);
  }

  // An estimate, or why there is none: never a 0 that was not measured.
  function estimate(value, unit, saturated) {
    if (value === null || value === undefined) {
      return saturated ? "saturated" : "—";
    }
    return number(value) + " " + unit;
  }

  function two(n) {
    return String(n).padStart(2, "0");
  }

  function clock(ms, seconds) {
    const d = new Date(ms);
    return two(d.getHours()) + ":" + two(d.getMinutes()) + (seconds ? ":" + two(d.getSeconds()) : "");
  }

  function localTime(ms) {
    const d = new Date(ms);
    return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) + " " + clock(ms, true);
  }

  function setLive(live, text) {
    const el = $("live");
    el.dataset.live = live ? "yes" : "no";
    $("live-text").textContent = text;
  }

  function showLatest(record) {
    $("swatch").style.backgroundColor = record.rgb888;
    $("swatch").setAttribute("aria-label", "the measured colour, " + record.rgb888);
    $("colour").textContent = record.rgb888;
    $("illuminance").textContent = estimate(record.illuminance_lx, "lx", record.saturated);
    $("cct").textContent = estimate(record.cct_k, "K", record.saturated);
    $("saturated").textContent = record.saturated ? "yes, a channel reached full scale" : "no";
    $("gain").textContent = record.gain + "×";
    $("integration").textContent = number(record.integration_ms) + " ms";
    const time = $("time");
    time.dateTime = record.time;
    time.textContent = localTime(record.t);
  }

  function add(record) {
    record.t = Date.parse(record.time);
    const records = state.records;
    // Times only grow: a record no later than the last (another run of the
    // monitor, a clock set back) replaces those at or after it.
    while (records.length > 0 && records[records.length - 1].t >= record.t) {
      records.pop();
    }
    records.push(record);
    let old = 0;
    while (old < records.length && records[old].t <= record.t - DAY_MS) {
      old++;
    }
    if (old > 0) {
      records.splice(0, old);
    }
  }

  function element(name, attributes, parent) {
    const el = document.createElementNS(SVG, name);
    for (const key of Object.keys(attributes)) {
      el.setAttribute(key, attributes[key]);
    }
    parent.appendChild(el);
    return el;
  }

  function text(parent, x, y, anchor, content) {
    element("text", { x: x, y: y, "text-anchor": anchor, class: "tick" }, parent).textContent = content;
  }

  function luxLabel(v) {
    return v >= 1000 ? v / 1000 + "k" : String(v);
  }

  // Round steps for a linear axis over [low, high].
  function linearTicks(low, high) {
    const raw = (high - low) / 4;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
    const ticks = [];
    for (let v = Math.ceil(low / step) * step; v <= high; v += step) {
      ticks.push(v);
    }
    return ticks;
  }

  // One plot of field over the span that ends at the latest record.
  function plot(svg, field, log) {
    const width = Math.max(svg.clientWidth, 200);
    const height = Math.max(svg.clientHeight, 100);
    svg.setAttribute("viewBox", "0 0 " + width + " " + height);
    while (svg.firstChild) {
      svg.removeChild(svg.firstChild);
    }
    const left = 40;
    const right = width - 8;
    const top = 8;
    const bottom = height - 20;
    const records = state.records;
    const end = records.length > 0 ? records[records.length - 1].t : Date.now();
    const start = end - state.spanMs;
    const shown = records.filter((r) => r.t > start && r[field] !== null && r[field] !== undefined);

    let low;
    let high;
    let ticks;
    if (log) {
      low = Math.log10(LUX_LOW);
      high = Math.log10(LUX_HIGH);
      ticks = [0.1, 1, 10, 100, 1000, 10000, 100000];
    } else {
      const values = shown.map((r) => r[field]);
      const min = values.length > 0 ? Math.min.apply(null, values) : 2000;
      const max = values.length > 0 ? Math.max.apply(null, values) : 7000;
      low = Math.max(0, Math.floor((min - 250) / 500) * 500);
      high = Math.max(Math.ceil((max + 250) / 500) * 500, low + 1000);
      ticks = linearTicks(low, high);
    }
    const y = (v) => {
      const value = log ? Math.log10(Math.min(Math.max(v, LUX_LOW), LUX_HIGH)) : v;
      return bottom - ((value - low) / (high - low)) * (bottom - top);
    };
    const x = (t) => left + ((t - start) / state.spanMs) * (right - left);

    const grid = element("g", {}, svg);
    for (const v of ticks) {
      const at = y(v).toFixed(1);
      element("line", { x1: left, x2: right, y1: at, y2: at, class: "grid" }, grid);
      text(grid, left - 4, Number(at) + 3, "end", log ? luxLabel(v) : String(v));
    }
    const step = state.spanMs <= 3600e3 ? 600e3 : 3 * 3600e3;
    const offset = new Date(end).getTimezoneOffset() * 60e3;
    for (let t = Math.ceil((start - offset) / step) * step + offset; t <= end; t += step) {
      const at = x(t).toFixed(1);
      element("line", { x1: at, x2: at, y1: top, y2: bottom, class: "grid" }, grid);
      text(grid, Number(at), height - 6, "middle", clock(t, false));
    }

    // A gap of more than three intervals, or a record without the value,
    // breaks the line.
    const gap = 3 * state.intervalS * 1000;
    let path = "";
    let previous = null;
    let count = 0;
    let single = null;
    for (const r of records) {
      if (r.t <= start) {
        continue;
      }
      const value = r[field];
      if (value === null || value === undefined) {
        previous = null;
        continue;
      }
      const point = x(r.t).toFixed(1) + "," + y(value).toFixed(1);
      path += (previous === null || r.t - previous > gap ? "M" : "L") + point;
      previous = r.t;
      single = { cx: x(r.t).toFixed(1), cy: y(value).toFixed(1) };
      count++;
    }
    if (count === 1) {
      element("circle", { cx: single.cx, cy: single.cy, r: 2.5, class: "point" }, svg);
    } else if (count > 1) {
      element("path", { d: path, class: "line" }, svg);
    } else {
      text(svg, (left + right) / 2, (top + bottom) / 2, "middle", "no values in this time");
    }
    svg.dataset.points = String(count);
  }

  function draw() {
    if (state.drawing) {
      return;
    }
    state.drawing = true;
    window.requestAnimationFrame(() => {
      state.drawing = false;
      plot($("plot-lux"), "illuminance_lx", true);
      plot($("plot-cct"), "cct_k", false);
    });
  }

  function connect() {
    state.retry = null;
    const records = state.records;
    const url = records.length > 0
      ? "/api/events?since=" + encodeURIComponent(records[records.length - 1].time)
      : "/api/events";
    const source = new EventSource(url);
    state.source = source;
    source.addEventListener("open", () => setLive(true, "live"));
    source.addEventListener("monitor", (event) => {
      const monitor = JSON.parse(event.data);
      $("device").textContent = monitor.device;
      $("version").textContent = "· version " + monitor.version;
      state.intervalS = monitor.interval_s;
      if (state.started !== null && state.started !== monitor.started) {
        const notice = $("notice");
        notice.textContent = "The monitor restarted at " + localTime(Date.parse(monitor.started)) + ".";
        notice.hidden = false;
      }
      state.started = monitor.started;
    });
    source.addEventListener("record", (event) => {
      const record = JSON.parse(event.data);
      add(record);
      showLatest(record);
      draw();
    });
    source.addEventListener("error", () => {
      setLive(false, "not live: the monitor does not answer, trying again");
      // A stream the browser gave up on (the monitor refused it) is opened anew.
      if (source.readyState === EventSource.CLOSED && state.retry === null) {
        source.close();
        state.retry = window.setTimeout(connect, 3000);
      }
    });
  }

  function start() {
    window.fetch("/api/records", { cache: "no-store" })
      .then((response) => {
        if (!response.ok) {
          throw new Error("status " + response.status);
        }
        return response.json();
      })
      .then((records) => {
        for (const record of records) {
          add(record);
        }
        if (state.records.length > 0) {
          showLatest(state.records[state.records.length - 1]);
        }
        draw();
        connect();
      })
      .catch(() => {
        setLive(false, "not live: the monitor does not answer, trying again");
        window.setTimeout(start, 3000);
      });
  }

  for (const button of document.querySelectorAll(".span button")) {
    button.addEventListener("click", () => {
      state.spanMs = Number(button.dataset.span) * 1000;
      for (const other of document.querySelectorAll(".span button")) {
        other.setAttribute("aria-pressed", other === button ? "true" : "false");
      }
      draw();
    });
  }
  window.addEventListener("resize", draw);
  // A page put away (another page loaded in its tab, or kept for the back
  // button) closes its stream, which would otherwise stay open unread and
  // hold one of the browser's few connections to the monitor; shown again,
  // it opens a new one.
  window.addEventListener("pagehide", () => {
    if (state.source !== null) {
      state.source.close();
      state.source = null;
    }
    if (state.retry !== null) {
      window.clearTimeout(state.retry);
      state.retry = null;
    }
  });
  window.addEventListener("pageshow", (event) => {
    if (event.persisted && state.source === null) {
      connect();
    }
  });
  // After the page's own load: a stream opened before it would hold the
  // load event back.
  if (document.readyState === "complete") {
    start();
  } else {
    window.addEventListener("load", start);
  }
})();
