// End-to-end probe: runs at document start in the app document, beside the real
// page (the native side wraps it in a block that defines `config`). It watches
// the page's own bridge traffic, answers the test's commands (the event
// "e2e-command") and reports through e2e_report ("E2E <name> <json>" lines).
(function () {
  "use strict";
  var handler = window.webkit.messageHandlers.zz;
  var post = handler.postMessage.bind(handler);
  var token = window.__ZZ_TOKEN__;

  // The page's own calls, in order, with what they got.
  var calls = [];
  var pageCalls = {};
  var holding = !!config.hold;
  var held = [];
  handler.postMessage = function (body) {
    try {
      var m = JSON.parse(body);
      var rec = { cmd: m.cmd, args: m.args, sent: Date.now() };
      calls.push(rec);
      if (m.id !== undefined) pageCalls[m.id] = rec;
    } catch (e) {
      /* not ours to judge: the native side drops it */
    }
    if (holding) held.push(body);
    else post(body);
  };

  var errors = [];
  var consoleError = console.error.bind(console);
  console.error = function () {
    errors.push(Array.prototype.map.call(arguments, String).join(" ").slice(0, 300));
    consoleError.apply(null, arguments);
  };

  var pageReceive = null;
  var waiting = {};
  var listeners = {};
  var next = 1;
  Object.defineProperty(window, "__zz_receive", {
    configurable: true,
    get: function () {
      return receive;
    },
    set: function (f) {
      pageReceive = f;
    },
  });
  function receive(m) {
    if (typeof m.id === "string" && waiting[m.id]) {
      var w = waiting[m.id];
      delete waiting[m.id];
      return w(m);
    }
    if (m.id !== undefined && pageCalls[m.id]) {
      var rec = pageCalls[m.id];
      delete pageCalls[m.id];
      rec.ok = m.ok;
      rec.answered = Date.now();
      if (m.ok) rec.value = m.value;
      else rec.error = m.error;
    }
    if (m.event && listeners[m.event]) listeners[m.event].forEach(function (f) { f(m.payload); });
    if (m.event && m.event.indexOf("e2e-") === 0) return;
    if (pageReceive) pageReceive(m);
  }
  function call(cmd, args) {
    return new Promise(function (resolve) {
      var id = "e2e-" + next++;
      waiting[id] = resolve;
      post(JSON.stringify({ t: token, id: id, cmd: cmd, args: args || {} }));
    });
  }
  function report(name, data) {
    return call("e2e_report", { name: name, data: data === undefined ? null : data });
  }
  // An answer without its id, which depends on the order of calls.
  function result(m) {
    return m.ok ? { ok: true, value: m.value } : { ok: false, error: m.error };
  }
  function on(name, f) {
    (listeners[name] = listeners[name] || []).push(f);
  }
  function sleep(ms) {
    return new Promise(function (r) { setTimeout(r, ms); });
  }

  // --- looking at the page

  function visible(el) {
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
  }
  function matches(el, q) {
    if (q.text && (el.textContent || "").indexOf(q.text) < 0) return false;
    if (q.enabled && el.disabled) return false;
    return visible(el);
  }
  // Waits for the one-shot animations (a step's cross-fade) on the element and
  // its ancestors, so a screenshot or a click sees it settled.
  function settle(el) {
    var all = [];
    for (var e = el; e && e.getAnimations; e = e.parentElement) {
      e.getAnimations().forEach(function (a) {
        var t = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : null;
        if (t && isFinite(t.endTime)) all.push(a.finished.catch(function () {}));
      });
    }
    return Promise.race([Promise.all(all), sleep(3000)]);
  }
  function describe(el) {
    var r = el.getBoundingClientRect();
    var s = getComputedStyle(el);
    return {
      found: true,
      x: r.left, y: r.top, w: r.width, h: r.height,
      text: (el.textContent || "").trim().slice(0, 300),
      background: s.backgroundColor,
      disabled: !!el.disabled,
      checked: el.checked === undefined ? null : el.checked,
      value: typeof el.value === "string" ? el.value.slice(0, 300) : null,
    };
  }
  async function find(q) {
    var limit = performance.now() + (q.timeout || 30000);
    for (;;) {
      var list = document.querySelectorAll(q.sel);
      for (var i = 0; i < list.length; i++) {
        if (!matches(list[i], q)) continue;
        var el = list[i];
        var r = el.getBoundingClientRect();
        if (r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) {
          el.scrollIntoView({ block: "center", inline: "center" });
          await sleep(100);
        }
        if (q.settle !== false) await settle(el);
        return describe(el);
      }
      if (performance.now() > limit) return { found: false, page: pageText(1500) };
      await sleep(50);
    }
  }
  // A screen: elements that must all be shown ({sel, text}) or gone ({sel,
  // absent: true}), e.g. the first screen's greeting, its suggestions and the
  // sidebar's account row, none of them still loading.
  function screenShown(wants) {
    return wants.every(function (w) {
      var list = document.querySelectorAll(w.sel);
      for (var i = 0; i < list.length; i++) {
        if (w.absent ? visible(list[i]) : matches(list[i], w)) return !w.absent;
      }
      return !!w.absent;
    });
  }
  function nextFrame() {
    return new Promise(function (r) { requestAnimationFrame(function () { r(); }); });
  }
  // Settled: no one-shot animation or transition anywhere in the document still
  // runs (a greeting's fade-in, a step's cross-fade), for a frame after the last
  // one ended; resolves with when the last one ended (page clock) and what was
  // waited for.
  function oneShots() {
    return document.getAnimations().filter(function (a) {
      var t = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : null;
      return t && isFinite(t.endTime) && a.playState !== "finished";
    });
  }
  function nameOf(a) {
    var el = a.effect && a.effect.target;
    var what = a.transitionProperty ? "transition " + a.transitionProperty : "animation " + (a.animationName || a.id || "?");
    if (!el || !el.tagName) return what;
    var id = el.getAttribute("data-testid");
    return what + " on " + el.tagName.toLowerCase() + (id ? '[data-testid="' + id + '"]' : el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/)[0] : "");
  }
  async function settleDocument(limitMs) {
    var limit = performance.now() + (limitMs || 5000);
    var at = Date.now();
    var waited = {};
    for (;;) {
      var running = oneShots();
      if (!running.length) {
        await nextFrame();
        if (!oneShots().length) return { at: at, waited: Object.keys(waited) };
        continue;
      }
      running.forEach(function (a) { waited[nameOf(a)] = true; });
      if (performance.now() > limit) return { at: Date.now(), waited: Object.keys(waited) };
      await Promise.race([Promise.all(running.map(function (a) { return a.finished.catch(function () {}); })), sleep(200)]);
      at = Date.now();
    }
  }
  // E2E_WATCH: the first screen to look out for from the document's start
  // ({sel, text}, or {all: [...]} as above), so the start-up figures need not
  // wait for the test to ask: when all of it was first shown, and when the
  // document's entrance animations were over too (page clock).
  var watched = {};
  if (config.watch) {
    var wants = config.watch.all || [config.watch];
    var watcher = new MutationObserver(function () {
      if (watched.seen || !screenShown(wants)) return;
      watched.seen = Date.now();
      watcher.disconnect();
      settleDocument().then(function (r) {
        watched.waited = r.waited;
        watched.at = r.at;
      });
    });
    watcher.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  }
  // screen: waits until a screen (as above) is shown and settled.
  async function screen(q) {
    var limit = performance.now() + (q.timeout || 30000);
    while (!screenShown(q.all)) {
      if (performance.now() > limit) return { shown: false, page: pageText(1500) };
      await sleep(50);
    }
    var seen = Date.now();
    var r = await settleDocument();
    return { shown: true, seen: seen, at: r.at, waited: r.waited };
  }

  function pageText(n) {
    return document.body ? document.body.innerText.replace(/\s+/g, " ").trim().slice(0, n) : "";
  }

  // --- the bridge checks and figures

  async function checks() {
    var out = {};
    out.roundtrip = result(await call("consent_version"));
    out.acl = result(await call("plugin:window|close"));
    out.version = result(await call("plugin:app|version"));
    out.unknown = result(await call("no_such_command"));
    // Frames never see the token, and what they post without it is dropped.
    var before = (await call("e2e_dropped")).value;
    var seen = new Promise(function (resolve) {
      window.addEventListener("message", function (e) {
        if (e.data && e.data.probe === "frame") resolve(e.data);
      });
    });
    var frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts");
    frame.style.display = "none";
    frame.srcdoc =
      "<script>var zz = window.webkit && window.webkit.messageHandlers.zz;" +
      "var seen = typeof window.__ZZ_TOKEN__; var parentToken = 'unreadable';" +
      "try { parentToken = typeof parent.__ZZ_TOKEN__; } catch (e) {}" +
      "if (zz) { zz.postMessage(JSON.stringify({id: 'f1', cmd: 'consent_version', args: {}}));" +
      "zz.postMessage(JSON.stringify({t: 'guess', id: 'f2', cmd: 'consent_version', args: {}})); }" +
      "parent.postMessage({probe: 'frame', handler: !!zz, token: seen, parentToken: parentToken}, '*');<\/script>";
    document.body.appendChild(frame);
    out.frame = await Promise.race([seen, sleep(10000).then(function () { return "no message from the frame"; })]);
    // The frame's two messages reach the native side after its report; wait for them.
    var dropped = 0;
    for (var i = 0; i < 100 && dropped < 2; i++) {
      dropped = (await call("e2e_dropped")).value - before;
      if (dropped < 2) await sleep(50);
    }
    out.dropped = dropped;
    frame.remove();
    return out;
  }

  // Round trips: 200 back to back, timed by the native side (see e2e_ping), and
  // a burst of 1,000 events from a worker thread until the last one is in.
  // `paused` stops the page's animations while measuring: without a GPU, WebKit
  // paints them on the same threads that carry the bridge's messages.
  async function figures(paused) {
    var style = null;
    if (paused) {
      style = document.createElement("style");
      style.textContent = "*,*::before,*::after{animation:none!important;transition:none!important}";
      document.head.appendChild(style);
      // The page's own motion clock stops when the window loses the focus.
      document.hasFocus = function () { return false; };
      window.dispatchEvent(new Event("blur"));
      await sleep(300);
    }
    await call("e2e_ping_stats");
    for (var i = 0; i < 201; i++) await call("e2e_ping");
    var trips = (await call("e2e_ping_stats")).value;
    var got = 0;
    var burstDone;
    var burst = new Promise(function (r) { burstDone = r; });
    listeners["e2e-burst"] = [function () { if (++got === 1000) burstDone(); }];
    var b0 = performance.now();
    await call("e2e_burst", { n: 1000 });
    await burst;
    var burstMs = performance.now() - b0;
    delete listeners["e2e-burst"];
    if (style) {
      style.remove();
      delete document.hasFocus;
      window.dispatchEvent(new Event("focus"));
    }
    var round = function (x) { return Math.round(x * 1000) / 1000; };
    return {
      roundtrips: trips.n,
      roundtrip_median_ms: round(trips.median_ms),
      roundtrip_mean_ms: round(trips.mean_ms),
      burst_1000_ms: round(burstMs),
    };
  }

  // --- the test's commands

  var seenEvents = {};
  var ops = {
    hello: function () { return { ok: true }; },
    release: function () {
      holding = false;
      held.splice(0).forEach(post);
      return { released: true };
    },
    viewport: function () { return { w: window.innerWidth, h: window.innerHeight, dpr: window.devicePixelRatio }; },
    find: find,
    text: function () { return { text: pageText(3000) }; },
    // Wall-clock times (ms) of the document's load, for the start-up figures.
    timing: function () {
      var o = performance.timeOrigin;
      var nav = performance.getEntriesByType("navigation")[0];
      var at = function (t) { return t ? Math.round(o + t) : null; };
      var paint = {};
      performance.getEntriesByType("paint").forEach(function (e) { paint[e.name] = at(e.startTime); });
      return {
        origin: Math.round(o),
        response: nav ? at(nav.responseEnd) : null,
        dom: nav ? at(nav.domContentLoadedEventEnd) : null,
        paint: paint,
      };
    },
    // The watched first screen, once settled (or what is known at the limit).
    watched: async function (q) {
      var limit = performance.now() + (q.timeout || 30000);
      while (!watched.at && performance.now() < limit) await sleep(50);
      return watched;
    },
    screen: screen,
    errors: function () { return { errors: errors }; },
    calls: function (q) {
      return { calls: calls.filter(function (c) { return !q.cmd || c.cmd === q.cmd; }) };
    },
    click: function (q) {
      var el = document.querySelector(q.sel);
      if (!el) return { clicked: false };
      el.click();
      return { clicked: true };
    },
    // Whether the page's motion clock may run (visible, focused, no reduced motion).
    motion: function () {
      return { motion: document.documentElement.dataset.motion || null, focused: document.hasFocus(), visibility: document.visibilityState };
    },
    focus: function (q) {
      var el = document.querySelector(q.sel);
      if (!el) return { focused: false };
      el.focus();
      return { focused: document.activeElement === el };
    },
    // The value of a form field (a textarea's text is not its content).
    value: function (q) {
      var el = document.querySelector(q.sel);
      return { value: el ? el.value : null, focused: !!el && document.activeElement === el };
    },
    blur: function () {
      var el = document.activeElement;
      if (el && el !== document.body) el.blur();
      return { blurred: document.activeElement !== el };
    },
    checks: checks,
    tray: async function () { return (await call("e2e_tray")).value; },
    // Sends a command without waiting for its answer (one that runs for long).
    send: function (q) {
      call(q.cmd, q.args);
      return { sent: true };
    },
    figures: function (q) { return figures(!!q.paused); },
    listen: function (q) {
      seenEvents[q.event] = [];
      on(q.event, function (p) { if (seenEvents[q.event]) seenEvents[q.event].push(p); });
      return { listening: q.event };
    },
    wait_event: async function (q) {
      var limit = performance.now() + (q.timeout || 10000);
      while (performance.now() < limit) {
        var got = seenEvents[q.event] || [];
        if (got.length) return { seen: true, event: q.event, payload: got[0] };
        await sleep(20);
      }
      return { seen: false, event: q.event };
    },
    invoke: async function (q) { return result(await call(q.cmd, q.args)); },
    seen: function (q) { return { events: seenEvents[q.event] || [] }; },
    // Starts a native command without waiting for its answer, which comes later
    // as the report "answer-<tag>".
    start: function (q) {
      call(q.cmd, q.args).then(function (m) { report("answer-" + q.tag, result(m)); });
      return { sent: q.cmd };
    },
    restart: function () {
      localStorage.setItem("e2e-restarted", "1");
      call("plugin:process|restart").then(function (m) { report("restart-answer", result(m)); });
      return { asked: true };
    },
  };
  on("e2e-command", function (cmd) {
    var op = ops[cmd.op];
    Promise.resolve()
      .then(function () { return op ? op(cmd) : { error: "no such op " + cmd.op }; })
      .then(
        function (r) { report("reply-" + cmd.id, r); },
        function (e) { report("reply-" + cmd.id, { error: String(e) }); },
      );
  });

  var restarted = false;
  try {
    restarted = localStorage.getItem("e2e-restarted") === "1";
    if (restarted) localStorage.removeItem("e2e-restarted");
  } catch (e) {
    /* storage refused: reported as not restarted */
  }
  report("hello", {
    token: typeof token === "string" && /^[0-9a-f]{64}$/.test(token),
    hold: holding,
    restarted: restarted,
    // Wall-clock times (ms) for the start-up figures: when the document's
    // navigation began and when this script ran.
    navigation: Math.round(performance.timeOrigin),
    now: Date.now(),
  });
})();
