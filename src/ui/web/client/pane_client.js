// The widget pane in the browser: sends the widgets' events, applies the
// frames that come back or are pushed by morphing the live tree (so focus,
// caret and typed text survive), and gives the richer widgets their
// behaviour: key mode, file zones, date pickers, plot and photo views.
function velthPane(app, io) {
  "use strict";
  var seq = app.getAttribute("data-seq") || "";
  var busy = false;
  var again = null;
  var held = {};
  var SVG = "http://www.w3.org/2000/svg";

  function closest(node, selector) {
    while (node && node.nodeType !== 1) node = node.parentNode;
    return node && node.closest ? node.closest(selector) : null;
  }
  function isField(el) {
    var t = el && el.tagName;
    return t === "INPUT" || t === "SELECT" || t === "TEXTAREA";
  }

  // ---- events ---------------------------------------------------------

  function fields() {
    var body = new URLSearchParams();
    var list = app.querySelectorAll("input[data-id],select[data-id],textarea[data-id]");
    for (var i = 0; i < list.length; i++) {
      var el = list[i];
      var type = el.tagName === "INPUT" ? (el.type || "").toLowerCase() : "";
      if (type === "checkbox") body.append("f." + el.getAttribute("data-id"), el.checked ? "1" : "0");
      else if (type === "radio") { if (el.checked) body.append("f." + el.getAttribute("data-id"), el.value); }
      else body.append("f." + el.getAttribute("data-id"), el.value);
    }
    return body;
  }

  function showError(text) {
    var box = document.createElement("div");
    box.className = "error";
    box.textContent = text;
    app.insertBefore(box, app.firstChild);
  }

  // `write` fills the hidden inputs this action carries. It runs at once,
  // and again just before a waiting action goes out, so that the answer to
  // the event before it (which resets hidden inputs) does not lose them.
  function send(action, write) {
    action = action || "";
    if (write) write();
    if (busy) {
      var writes = again ? again.writes : [];
      again = { action: action, writes: write ? writes.concat([write]) : writes };
      return;
    }
    post(action);
  }

  function post(action) {
    busy = true;
    var body = fields();
    body.append("action", action);
    function done() {
      busy = false;
      if (again !== null) {
        var next = again;
        again = null;
        next.writes.forEach(function (w) { w(); });
        post(next.action);
      }
    }
    var answer;
    try { answer = Promise.resolve(io.send(body.toString())); } catch (err) { done(); return; }
    answer.then(function (frame) {
      if (!frame || typeof frame !== "object") return;
      // A failed action still brings its frame; show the frame, then the error.
      if (typeof frame.html === "string") {
        try { apply(frame, true); } catch (err) { /* a bad frame leaves the page as it was */ }
      }
      if (frame.error !== undefined && frame.error !== null && !stale(frame)) showError(String(frame.error));
    }, function (err) {
      // An error status is told (a body over the server's limit is 413),
      // and a file choice the refused body held is dropped so that the next
      // event can go out. A lost connection or an answer that is not JSON
      // is not told.
      if (err && typeof err.status === "number") {
        var payloads = app.querySelectorAll("input[data-file-payload]");
        for (var i = 0; i < payloads.length; i++) payloads[i].value = "";
        showError("the server refused this (" + err.status + ")");
      }
    }).then(done, done);
  }

  // ---- frames ---------------------------------------------------------

  function stale(frame) {
    if (frame.reload) return true;
    return frame.version !== undefined && app.hasAttribute("data-version") &&
      String(frame.version) !== app.getAttribute("data-version");
  }

  function receive(frame) {
    if (!frame || typeof frame !== "object") return;
    if (stale(frame)) { io.reload(); return; }
    if (String(frame.seq) === seq) return;
    try { apply(frame, false); } catch (err) { /* the next frame tries again */ }
  }

  function apply(frame, answered) {
    if (stale(frame)) { io.reload(); return; }
    if (typeof frame.html !== "string") return;
    var themeStyle = document.getElementById("w-theme");
    if (typeof frame.theme_css === "string" && themeStyle && themeStyle.textContent !== frame.theme_css)
      themeStyle.textContent = frame.theme_css;
    if (typeof frame.theme === "string" && frame.theme && frame.theme !== app.getAttribute("data-theme")) {
      app.setAttribute("data-theme", frame.theme);
      app.className = "theme-" + frame.theme;
      var body = document.body;
      for (var c = body.classList.length - 1; c >= 0; c--)
        if (body.classList[c].indexOf("theme-") === 0) body.classList.remove(body.classList[c]);
      body.classList.add("theme-" + frame.theme);
    }
    seq = String(frame.seq);
    app.setAttribute("data-seq", seq);
    var next = document.createElement("div");
    next.innerHTML = frame.html;
    for (var i = 0; i < app.attributes.length; i++) next.setAttribute(app.attributes[i].name, app.attributes[i].value);
    try { morph(app, next, answered); } finally { flushFlash(); }
    var focused = document.activeElement;
    if (!focused || focused === document.body) focusFirst();
    setupPickers();
    drawPlots();
    drawPhotos();
  }

  function focusFirst() {
    var first = app.querySelector("input[data-focus]");
    if (first) first.focus();
  }

  // Elements to flash once the frame is in: one style recalculation for
  // all of them, not one per changed text.
  var flashing = [];

  function flash(el) {
    // The date picker's texts are rewritten by the picker itself.
    if (el.classList.contains("w-dp-display") || el.classList.contains("w-dp-badge")) return;
    if (flashing.indexOf(el) < 0) flashing.push(el);
  }

  function flushFlash() {
    var list = flashing;
    flashing = [];
    if (!list.length) return;
    list.forEach(function (el) { el.classList.remove("ui-changed"); });
    void app.offsetWidth;
    list.forEach(function (el) {
      el.classList.add("ui-changed");
      clearTimeout(el.velthFlash);
      el.velthFlash = setTimeout(function () { el.classList.remove("ui-changed"); }, 2700);
    });
  }

  function marked(cls) { return cls !== null && /(^| )ui-changed( |$)/.test(cls); }

  function syncAttributes(t, s) {
    var keepPw = t.hasAttribute("data-pw");
    var sa = s.attributes;
    var same = 0;
    for (var i = 0; i < sa.length; i++) {
      var a = sa[i];
      if (keepPw && a.name === "type") continue;
      var value = a.value;
      var now = t.getAttribute(a.name);
      if (now === value) { same++; continue; }
      // A flash in progress outlives a frame that rewrites the class.
      if (a.name === "class" && marked(now) && !marked(value)) value = value ? value + " ui-changed" : "ui-changed";
      if (now === value) continue;
      if (a.namespaceURI) t.setAttributeNS(a.namespaceURI, a.name, value);
      else t.setAttribute(a.name, value);
    }
    var ta = t.attributes;
    if (same === sa.length && ta.length === sa.length) return;
    for (var j = ta.length - 1; j >= 0; j--) {
      var name = ta[j].name;
      if (s.hasAttribute(name)) continue;
      if (name === "class" && ta[j].value === "ui-changed") continue;
      t.removeAttribute(name);
    }
  }

  // Brings the live node t in line with s and gives the node now in t's place.
  function morph(t, s, answered) {
    if (t.nodeType !== s.nodeType || t.nodeName !== s.nodeName) {
      var copy = s.cloneNode(true);
      t.parentNode.replaceChild(copy, t);
      return copy;
    }
    if (t.nodeType === 3 || t.nodeType === 8) {
      if (t.nodeValue !== s.nodeValue) {
        t.nodeValue = s.nodeValue;
        if (!answered && t.nodeType === 3 && /\S/.test(s.nodeValue) && t.parentNode && t.parentNode.nodeType === 1)
          flash(t.parentNode);
      }
      return t;
    }
    if (t.nodeType !== 1) return t;
    if (t.hasAttribute("data-ui-keep")) return t;
    // A pushed frame changes nothing in a subtree equal to the shown one
    // (an answer still resets the fields in it).
    if (!answered && t.isEqualNode(s)) return t;
    if (t.velthServer !== undefined) {
      if (s.textContent === t.velthServer) return t;
      t.velthServer = undefined;
    }
    var tag = t.nodeName;
    var before = tag === "INPUT" ? t.getAttribute("value") : tag === "TEXTAREA" ? t.getAttribute("data-value") : null;
    syncAttributes(t, s);
    if (tag === "TEXTAREA") {
      var now = s.getAttribute("data-value");
      if (now !== before) t.value = now === null ? "" : now;
      else if (answered && !now) t.value = "";
      return t;
    }
    if (tag === "INPUT") {
      var type = (t.getAttribute("type") || "text").toLowerCase();
      var texty = type !== "checkbox" && type !== "radio" && type !== "range";
      var value = s.getAttribute("value");
      if (texty && value !== before) {
        if (type !== "file") t.value = value === null ? "" : value;
      } else if (answered) {
        if (type === "checkbox" || type === "radio") t.checked = s.checked;
        else if (texty) { if (!value) t.value = ""; }
        else t.value = s.value;
      }
      return t;
    }
    // A select's options follow the frame; its choice only on an answer.
    morphChildren(t, s, answered);
    if (tag === "SELECT" && answered) t.value = s.value;
    return t;
  }

  function morphChildren(t, s, answered) {
    var sc = s.childNodes;
    var n = sc.length;
    var keyed = n > 0;
    for (var i = 0; i < n && keyed; i++) keyed = sc[i].nodeType === 1 && sc[i].hasAttribute("data-key");
    if (keyed) {
      var byKey = Object.create(null);
      for (var c = t.firstChild; c; c = c.nextSibling)
        if (c.nodeType === 1 && c.hasAttribute("data-key")) {
          var k = c.getAttribute("data-key");
          if (!(k in byKey)) byKey[k] = c;
        }
      for (var j = 0; j < n; j++) {
        var src = sc[j];
        var key = src.getAttribute("data-key");
        var match = byKey[key];
        var at = t.childNodes[j] || null;
        if (match) {
          delete byKey[key];
          if (match !== at) t.insertBefore(match, at);
          morph(match, src, answered);
        } else {
          t.insertBefore(src.cloneNode(true), at);
        }
      }
      while (t.childNodes.length > n) t.removeChild(t.lastChild);
      return;
    }
    var tc = t.childNodes;
    for (var p = 0; p < n; p++) {
      if (p < tc.length) morph(tc[p], sc[p], answered);
      else t.appendChild(sc[p].cloneNode(true));
    }
    while (tc.length > n) t.removeChild(t.lastChild);
  }

  // ---- widget events --------------------------------------------------

  function tableClick(target) {
    var th = closest(target, "th[data-sk]");
    if (th) {
      var wrap = th.closest(".w-tablewrap");
      var sort = wrap && wrap.querySelector("input[data-sort]");
      if (!sort) return false;
      var key = th.getAttribute("data-sk");
      var order = sort.value === key ? key + "|desc" : key;
      send("", function () { sort.value = order; });
      return true;
    }
    var tr = closest(target, "tr[data-rk]");
    if (tr) {
      var w = tr.closest(".w-tablewrap[data-tact]");
      if (!w) return false;
      var pick = w.querySelector("input[data-id]:not([data-sort])");
      var row = tr.getAttribute("data-rk");
      send(w.getAttribute("data-tact"), function () { if (pick) pick.value = row; });
      return true;
    }
    return false;
  }

  app.addEventListener("click", function (e) {
    var target = e.target;
    var eye = closest(target, ".w-pw-eye");
    if (eye) {
      var pw = eye.parentNode && eye.parentNode.querySelector("input[data-pw]");
      if (pw) {
        var show = pw.type === "password";
        pw.type = show ? "text" : "password";
        eye.textContent = show ? "Hide" : "Show";
      }
      return;
    }
    if (tableClick(target)) return;
    var img = closest(target, "img[data-cact]");
    if (img) {
      var box = img.getBoundingClientRect();
      var x = box.width ? Math.floor((e.clientX - box.left) * img.naturalWidth / box.width) : 0;
      var y = box.height ? Math.floor((e.clientY - box.top) * img.naturalHeight / box.height) : 0;
      var spot = img.parentNode && img.parentNode.querySelector("input[data-id]");
      send(img.getAttribute("data-cact"), function () { if (spot) spot.value = x + "," + y; });
      return;
    }
    var el = closest(target, "[data-act]");
    if (el && !isField(el) && app.contains(el)) send(el.getAttribute("data-act"));
  });

  app.addEventListener("change", function (e) {
    var el = e.target;
    if (el.tagName === "INPUT" && el.type === "file" && el.hasAttribute("data-file-id")) {
      var zone = el.closest(".w-file");
      if (zone) choose(zone, el.files);
      return;
    }
    if ((el.tagName === "INPUT" || el.tagName === "SELECT") && el.hasAttribute("data-act")) {
      // What the person chose goes out even when the action has to wait
      // for an answer that resets the input.
      var box = el.type === "checkbox" || el.type === "radio";
      var value = box ? el.checked : el.value;
      send(el.getAttribute("data-act"), function () { if (box) el.checked = value; else el.value = value; });
    }
  });

  app.addEventListener("input", function (e) {
    var el = e.target;
    if (el.hasAttribute && el.hasAttribute("data-editable")) el.velthDone = false;
    if (el.classList && el.classList.contains("w-slider")) {
      var wrap = el.closest(".w-slider-wrap");
      var num = wrap && wrap.querySelector(".w-slider-num");
      if (num) num.textContent = el.value;
    }
  });

  app.addEventListener("keydown", function (e) {
    var el = e.target;
    if (!el.getAttribute) return;
    if (e.key === "Enter" && el.hasAttribute("data-enter")) {
      e.preventDefault();
      el.velthDone = true;
      send(el.getAttribute("data-enter"));
    } else if (e.key === "Escape" && el.hasAttribute("data-editable")) {
      el.value = el.getAttribute("data-value") || "";
      el.velthDone = true;
      if (el.hasAttribute("data-cancel")) send(el.getAttribute("data-cancel"));
    }
  });

  app.addEventListener("focusout", function (e) {
    var el = e.target;
    if (!el.hasAttribute || !el.hasAttribute("data-editable")) return;
    var done = el.velthDone;
    el.velthDone = false;
    if (done || el.value === (el.getAttribute("data-value") || "")) return;
    send(el.getAttribute("data-enter") || "");
  });

  // ---- key mode -------------------------------------------------------

  function keyName(key) {
    if (key === "ArrowUp") return "up";
    if (key === "ArrowDown") return "down";
    if (key === "ArrowLeft") return "left";
    if (key === "ArrowRight") return "right";
    if (key === " " || key === "Spacebar") return "space";
    return (key || "").toLowerCase();
  }

  function typing() {
    var a = document.activeElement;
    return !!a && (isField(a) || a.isContentEditable);
  }

  if (app.getAttribute("data-keys") === "1") {
    document.addEventListener("keydown", function (e) {
      if (typing() || e.repeat || e.metaKey || e.ctrlKey || e.altKey) return;
      var name = keyName(e.key);
      if (!name) return;
      if (name === "up" || name === "down" || name === "left" || name === "right" || name === "space") e.preventDefault();
      if (held[name]) return;
      held[name] = true;
      send("__key:key:" + name);
    });
    document.addEventListener("keyup", function (e) {
      var name = keyName(e.key);
      if (!held[name]) return;
      delete held[name];
      send("__key:key_up:" + name);
    });
    window.addEventListener("blur", function () {
      for (var name in held) {
        delete held[name];
        send("__key:key_up:" + name);
      }
    });
  }

  // ---- file zones -----------------------------------------------------

  function sizeText(n) {
    if (n < 1024) return n + " bytes";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KB";
    return (n / 1048576).toFixed(1) + " MB";
  }

  function accepts(list, file) {
    var name = (file.name || "").toLowerCase();
    var type = (file.type || "").toLowerCase();
    var items = list.split(",");
    for (var i = 0; i < items.length; i++) {
      var item = items[i].trim().toLowerCase();
      if (!item) continue;
      if (item.charAt(0) === ".") { if (name.length >= item.length && name.slice(name.length - item.length) === item) return true; }
      else if (item.slice(-2) === "/*") { if (type.indexOf(item.slice(0, -1)) === 0) return true; }
      else if (type === item) return true;
    }
    return false;
  }

  function choose(zone, files) {
    var input = zone.querySelector("input[type=file][data-file-id]");
    var payload = zone.querySelector("input[data-file-payload]");
    var error = zone.querySelector("input[data-file-error]");
    var names = zone.querySelector(".w-file-names");
    if (!input || !payload || !error || !files || !files.length) return;
    var list = Array.prototype.slice.call(files);
    var maxText = input.getAttribute("data-file-max");
    var max = maxText !== null && /^\d+$/.test(maxText) ? Number(maxText) : 8388608;
    var act = input.getAttribute("data-file-act");
    function tell(message, refused, write) {
      if (names) {
        // Kept across frames while the server's own text stays the same.
        if (names.velthServer === undefined) names.velthServer = names.textContent;
        names.textContent = message;
        names.classList.toggle("w-file-err", refused);
      }
      if (act) send(act, write);
      else write();
    }
    function refuse(message) {
      tell(message, true, function () {
        payload.value = "[]";
        error.value = message;
      });
    }
    if (list.length > 1 && !input.multiple) return refuse("Choose one file, not " + list.length + ".");
    var accept = input.getAttribute("accept") || "";
    if (accept) {
      for (var i = 0; i < list.length; i++)
        if (!accepts(accept, list[i]))
          return refuse("\"" + list[i].name + "\" is not one this takes: " +
            (input.getAttribute("data-file-kinds") || accept) + ".");
    }
    var total = 0;
    for (var j = 0; j < list.length; j++) total += list[j].size;
    if (total > max) return refuse("That choice is " + sizeText(total) + ", over the " + sizeText(max) + " limit for one choice.");
    var out = new Array(list.length);
    var left = list.length;
    var failed = false;
    list.forEach(function (file, k) {
      var reader = new FileReader();
      reader.onload = function () {
        if (failed) return;
        var url = String(reader.result || "");
        out[k] = { name: file.name, type: file.type || "", size: file.size, data_base64: url.slice(url.indexOf(",") + 1) };
        if (--left) return;
        var chosen = JSON.stringify(out);
        tell(list.map(function (f) { return f.name; }).join(", "), false, function () {
          payload.value = chosen;
          error.value = "";
        });
      };
      reader.onerror = function () {
        if (failed) return;
        failed = true;
        refuse("Could not read \"" + file.name + "\".");
      };
      reader.readAsDataURL(file);
    });
  }

  function zoneOf(e) { return closest(e.target, ".w-file"); }
  app.addEventListener("dragover", function (e) {
    var zone = zoneOf(e);
    if (!zone) return;
    e.preventDefault();
    zone.classList.add("drag");
  });
  app.addEventListener("dragleave", function (e) {
    var zone = zoneOf(e);
    if (zone && !zone.contains(e.relatedTarget)) zone.classList.remove("drag");
  });
  app.addEventListener("drop", function (e) {
    var zone = zoneOf(e);
    if (!zone) return;
    e.preventDefault();
    zone.classList.remove("drag");
    if (e.dataTransfer) choose(zone, e.dataTransfer.files);
  });

  // ---- date pickers ---------------------------------------------------

  var MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
    "November", "December"];
  var DAY = 86400000;

  function pad2(n) { return (n < 10 ? "0" : "") + n; }
  function iso(d) { return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate()); }
  function dateOf(text) {
    var m = /^\s*(\d{4})-(\d{1,2})-(\d{1,2})\s*$/.exec(text || "");
    if (!m) return null;
    var d = new Date(+m[1], +m[2] - 1, +m[3]);
    return d.getMonth() === +m[2] - 1 && d.getDate() === +m[3] ? d : null;
  }
  // The value as [first, last], or null when it holds no date.
  function readValue(text) {
    text = (text || "").trim();
    if (!text) return null;
    var parts = text.indexOf("..") >= 0 ? text.split("..") : text.split(",");
    var a = dateOf(parts[0]);
    if (!a) return null;
    var b = parts.length > 1 && parts[1].trim() ? dateOf(parts[1]) : a;
    if (!b) return null;
    return b < a ? [b, a] : [a, b];
  }
  function sameDay(a, b) { return !!a && !!b && iso(a) === iso(b); }
  function shortDate(d) { return MONTHS[d.getMonth()].slice(0, 3) + " " + d.getDate() + ", " + d.getFullYear(); }
  function dayCount(a, b) {
    return Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) -
      Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / DAY) + 1;
  }
  function today() { var d = new Date(); return new Date(d.getFullYear(), d.getMonth(), d.getDate()); }
  function addDays(d, n) { return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n); }

  function presets() {
    var t = today();
    return [
      ["Today", t, t],
      ["Yesterday", addDays(t, -1), addDays(t, -1)],
      ["Last 7 Days", addDays(t, -6), t],
      ["Last 30 Days", addDays(t, -29), t],
      ["This Month", new Date(t.getFullYear(), t.getMonth(), 1), t],
      ["Last Month", new Date(t.getFullYear(), t.getMonth() - 1, 1), new Date(t.getFullYear(), t.getMonth(), 0)],
      ["Year to Date", new Date(t.getFullYear(), 0, 1), t]
    ];
  }

  function makePicker(wrap) {
    var st = { open: false, year: 0, month: 0, start: null, hover: null, fast: -1, fastYear: 0 };
    function part(sel) { return wrap.querySelector(sel); }
    function range() { return wrap.getAttribute("data-mode") === "range"; }
    function current() { var v = part(".w-dp-val"); return readValue(v ? v.value : ""); }
    function limit(name) { return dateOf(wrap.getAttribute(name) || ""); }
    var pop = null;
    // The popover is not part of a frame: a redraw that dropped it gets the
    // same element back, with what it shows (and the button being pressed).
    function popover() {
      if (!pop) {
        pop = document.createElement("div");
        pop.className = "w-dp-popover";
      }
      if (pop.parentNode !== wrap) wrap.appendChild(pop);
      return pop;
    }
    function mark() {
      var box = part(".w-dp-box");
      popover().classList.toggle("open", st.open);
      if (box) {
        box.classList.toggle("open", st.open);
        box.setAttribute("aria-expanded", st.open ? "true" : "false");
      }
    }
    function showValue() {
      var v = current();
      var display = part(".w-dp-display");
      if (display) {
        var text;
        if (!v) text = range() ? "Select date range..." : "Select date...";
        else if (range() && !sameDay(v[0], v[1])) text = shortDate(v[0]) + " \u2013 " + shortDate(v[1]);
        else text = shortDate(v[0]);
        if (display.textContent !== text) display.textContent = text;
        display.classList.toggle("empty", !v);
      }
      var badge = part(".w-dp-badge");
      if (badge) {
        var n = v && range() ? dayCount(v[0], v[1]) : 0;
        badge.textContent = n ? n + (n === 1 ? " day" : " days") : "";
        badge.classList.toggle("show", !!n);
      }
      var clear = part(".w-dp-clear");
      if (clear) clear.classList.toggle("show", !!v);
    }
    function write(text) {
      var input = part(".w-dp-val");
      if (input) {
        input.value = text;
        input.dispatchEvent(new Event("change", { bubbles: true }));
      }
      close();
      showValue();
    }
    function applyRange(a, b) {
      if (b < a) { var x = a; a = b; b = x; }
      write(range() && !sameDay(a, b) ? iso(a) + ".." + iso(b) : range() ? iso(a) + ".." + iso(a) : iso(a));
    }
    function months() { return range() && window.innerWidth > 640 ? 2 : 1; }
    function calendar(y, m, index, count) {
      var first = new Date(y, m, 1);
      var v = current();
      var lo = limit("data-min"), hi = limit("data-max");
      var a = v ? v[0] : null, b = v ? v[1] : null;
      if (st.start) { a = st.start; b = st.hover || st.start; if (b < a) { var sw = a; a = b; b = sw; } }
      var h = '<div class="w-dp-cal"><div class="w-dp-cal-head">';
      if (index === 0) h += '<button type="button" class="w-dp-nav-btn" data-nav="-12" aria-label="Previous year">\u00ab</button>' +
        '<button type="button" class="w-dp-nav-btn" data-nav="-1" aria-label="Previous month">\u2039</button>';
      h += '<button type="button" class="w-dp-title-btn" data-title="' + index + '">' + MONTHS[m] + " " + y + "</button>";
      if (index === count - 1) h += '<button type="button" class="w-dp-nav-btn" data-nav="1" aria-label="Next month">\u203a</button>' +
        '<button type="button" class="w-dp-nav-btn" data-nav="12" aria-label="Next year">\u00bb</button>';
      h += '</div><div class="w-dp-weekdays"><span>Su</span><span>Mo</span><span>Tu</span><span>We</span><span>Th</span><span>Fr</span><span>Sa</span></div><div class="w-dp-days">';
      var day = addDays(first, -first.getDay());
      var t = today();
      for (var i = 0; i < 42; i++, day = addDays(day, 1)) {
        if (i === 35 && day.getMonth() !== m) break;
        var wrapCls = "w-dp-day-wrap", cls = "w-dp-day";
        if (day.getMonth() !== m) cls += " muted";
        if (sameDay(day, t)) cls += " today";
        if (a && (sameDay(day, a) || sameDay(day, b))) cls += " selected";
        if (range() && a && b && !sameDay(a, b) && day >= a && day <= b) {
          wrapCls += " in-range";
          if (sameDay(day, a)) wrapCls += " range-start";
          if (sameDay(day, b)) wrapCls += " range-end";
        }
        var off = (lo && day < lo) || (hi && day > hi);
        h += '<div class="' + wrapCls + '"><button type="button" class="' + cls + '" data-day="' + iso(day) + '"' +
          (off ? " disabled" : "") + ">" + day.getDate() + "</button></div>";
      }
      h += "</div>";
      if (st.fast === index) {
        h += '<div class="w-dp-fast-grid"><button type="button" class="w-dp-fast-btn" data-fy="-1">\u2039 ' + (st.fastYear - 1) +
          '</button><button type="button" class="w-dp-fast-btn active" data-fy="0">' + st.fastYear +
          '</button><button type="button" class="w-dp-fast-btn" data-fy="1">' + (st.fastYear + 1) + ' \u203a</button>';
        for (var k = 0; k < 12; k++)
          h += '<button type="button" class="w-dp-fast-btn' + (st.fastYear === y && k === m ? " active" : "") +
            '" data-fm="' + k + '">' + MONTHS[k].slice(0, 3) + "</button>";
        h += "</div>";
      }
      return h + "</div>";
    }
    function render() {
      var pop = popover();
      mark();
      if (!st.open) { if (pop.firstChild) pop.textContent = ""; return; }
      var h = "";
      if (wrap.getAttribute("data-presets") === "1") {
        var v = current();
        h += '<div class="w-dp-presets">';
        presets().forEach(function (p, i) {
          var on = v && sameDay(v[0], p[1]) && sameDay(v[1], p[2]);
          h += '<button type="button" class="w-dp-preset-btn' + (on ? " active" : "") + '" data-preset="' + i + '">' + p[0] + "</button>";
        });
        h += "</div>";
      }
      h += '<div class="w-dp-main"><div class="w-dp-cals">';
      var count = months();
      for (var i = 0; i < count; i++) {
        var d = new Date(st.year, st.month + i, 1);
        h += calendar(d.getFullYear(), d.getMonth(), i, count);
      }
      h += '</div><div class="w-dp-footer"><input type="text" class="w-field w-dp-input-manual" placeholder="' +
        (range() ? "YYYY-MM-DD..YYYY-MM-DD" : "YYYY-MM-DD") + '" autocomplete="off"><div class="w-dp-actions">' +
        '<button type="button" class="w-dp-btn" data-cancel="1">Cancel</button>' +
        '<button type="button" class="w-dp-btn primary" data-apply="1">Apply</button></div></div></div>';
      var typed = pop.querySelector(".w-dp-input-manual");
      var keepTyped = typed && document.activeElement === typed ? typed.value : null;
      pop.innerHTML = h;
      if (keepTyped !== null) {
        var again = pop.querySelector(".w-dp-input-manual");
        again.value = keepTyped;
        again.focus();
      }
    }
    function open() {
      var v = current();
      var base = v ? v[0] : today();
      st.year = base.getFullYear();
      st.month = base.getMonth();
      st.open = true;
      st.start = null;
      st.hover = null;
      st.fast = -1;
      render();
    }
    function close() {
      st.open = false;
      st.start = null;
      st.hover = null;
      st.fast = -1;
      render();
    }
    wrap.addEventListener("click", function (e) {
      var t = e.target;
      var pop = closest(t, ".w-dp-popover");
      if (!pop) {
        if (closest(t, ".w-dp-clear")) { e.stopPropagation(); write(""); return; }
        if (closest(t, ".w-dp-box")) { if (st.open) close(); else open(); }
        return;
      }
      var b = closest(t, "button");
      if (!b || b.disabled) return;
      if (b.hasAttribute("data-nav")) {
        var d = new Date(st.year, st.month + Number(b.getAttribute("data-nav")), 1);
        st.year = d.getFullYear();
        st.month = d.getMonth();
        render();
      } else if (b.hasAttribute("data-title")) {
        var i = Number(b.getAttribute("data-title"));
        st.fast = st.fast === i ? -1 : i;
        st.fastYear = new Date(st.year, st.month + i, 1).getFullYear();
        render();
      } else if (b.hasAttribute("data-fy")) {
        st.fastYear += Number(b.getAttribute("data-fy"));
        render();
      } else if (b.hasAttribute("data-fm")) {
        var at = new Date(st.fastYear, Number(b.getAttribute("data-fm")) - st.fast, 1);
        st.year = at.getFullYear();
        st.month = at.getMonth();
        st.fast = -1;
        render();
      } else if (b.hasAttribute("data-preset")) {
        var p = presets()[Number(b.getAttribute("data-preset"))];
        applyRange(p[1], p[2]);
      } else if (b.hasAttribute("data-day")) {
        var day = dateOf(b.getAttribute("data-day"));
        if (!range()) applyRange(day, day);
        else if (!st.start) { st.start = day; st.hover = day; render(); }
        else applyRange(st.start, day);
      } else if (b.hasAttribute("data-cancel")) {
        close();
      } else if (b.hasAttribute("data-apply")) {
        if (st.start) applyRange(st.start, st.start);
        else close();
      }
    });
    wrap.addEventListener("mouseover", function (e) {
      if (!st.start) return;
      var b = closest(e.target, "button[data-day]");
      if (!b) return;
      var day = dateOf(b.getAttribute("data-day"));
      if (sameDay(day, st.hover)) return;
      st.hover = day;
      paintRange();
    });
    // The range under the pointer is drawn on the day buttons in place, so
    // that the button being pressed is not replaced under the pointer.
    function paintRange() {
      var a = st.start, b = st.hover || st.start;
      if (b < a) { var x = a; a = b; b = x; }
      var buttons = popover().querySelectorAll("button[data-day]");
      for (var i = 0; i < buttons.length; i++) {
        var day = dateOf(buttons[i].getAttribute("data-day"));
        var wrapCls = buttons[i].parentNode.classList;
        var inside = !sameDay(a, b) && day >= a && day <= b;
        buttons[i].classList.toggle("selected", sameDay(day, a) || sameDay(day, b));
        wrapCls.toggle("in-range", inside);
        wrapCls.toggle("range-start", inside && sameDay(day, a));
        wrapCls.toggle("range-end", inside && sameDay(day, b));
      }
    }
    wrap.addEventListener("keydown", function (e) {
      var t = e.target;
      if (t.classList.contains("w-dp-input-manual")) {
        if (e.key !== "Enter") return;
        e.preventDefault();
        e.stopPropagation();
        var text = t.value.trim();
        var v = readValue(text);
        var ok = v && (range() || text.indexOf("..") < 0 && text.indexOf(",") < 0);
        if (ok) applyRange(v[0], v[1]);
        return;
      }
      if (!t.classList.contains("w-dp-box")) return;
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        if (st.open) close(); else open();
      } else if (e.key === "Escape" && st.open) {
        close();
      }
    });
    document.addEventListener("click", function (e) {
      if (st.open && wrap.isConnected && e.composedPath().indexOf(wrap) < 0) close();
    });
    return {
      sync: function () {
        showValue();
        mark();
      }
    };
  }

  function setupPickers() {
    var list = app.querySelectorAll('.w-datepicker-wrap[data-dp="1"]');
    for (var i = 0; i < list.length; i++) {
      var w = list[i];
      if (!w.velthPicker) w.velthPicker = makePicker(w);
      w.velthPicker.sync();
    }
  }

  // ---- text measuring (plot and photo names) --------------------------

  var measureCtx = null;
  // Plot names are measured at their font-weight attribute; photo names,
  // bold by the stylesheet, at the weight they are drawn with.
  function width100(el, drawnWeight) {
    if (el.velthW100 !== undefined && el.velthText === el.textContent) return el.velthW100;
    if (!measureCtx) measureCtx = document.createElement("canvas").getContext("2d");
    var style = getComputedStyle(el);
    var family = style.fontFamily || "sans-serif";
    var weight = drawnWeight ? style.fontWeight : el.getAttribute("font-weight") || "400";
    measureCtx.font = weight + " 100px " + family;
    el.velthText = el.textContent;
    el.velthW100 = measureCtx.measureText(el.textContent).width;
    return el.velthW100;
  }

  // ---- plot view ------------------------------------------------------

  var plotViews = Object.create(null);

  function numbers(text) {
    var out = String(text || "").trim().split(/[\s,]+/).map(Number);
    return out.length === 4 && out.every(isFinite) ? out : null;
  }

  function plotView(el) {
    var svg = el.querySelector("svg[data-vb0]");
    if (!svg) return null;
    var key = el.getAttribute("data-plot") || "";
    var vb0 = svg.getAttribute("data-vb0");
    var st = plotViews[key];
    if (!st || st.vb0 !== vb0) {
      var full = numbers(vb0);
      if (!full || full[2] <= 0 || full[3] <= 0) return null;
      st = plotViews[key] = { vb0: vb0, full: full, vb: full.slice(), s: 1, ox: 0, oy: 0, w: 0, h: 0, pending: false };
    }
    st.el = el;
    st.svg = svg;
    return st;
  }

  function clampView(st) {
    var f = st.full, v = st.vb;
    v[2] = Math.min(Math.max(v[2], f[2] / 16), f[2]);
    v[3] = Math.min(v[3], f[3]);
    v[0] = Math.min(Math.max(v[0], f[0]), f[0] + f[2] - v[2]);
    v[1] = Math.min(Math.max(v[1], f[1]), f[1] + f[3] - v[3]);
  }

  function layoutPlot(st) {
    var box = st.svg.getBoundingClientRect();
    st.w = box.width;
    st.h = box.height;
    st.left = box.left;
    st.top = box.top;
    if (!box.width || !box.height) return false;
    var v = st.vb;
    st.s = Math.min(box.width / v[2], box.height / v[3]);
    st.ox = (box.width - v[2] * st.s) / 2;
    st.oy = (box.height - v[3] * st.s) / 2;
    return true;
  }
  function toScreen(st, x, y) { return [st.ox + (x - st.vb[0]) * st.s, st.oy + (y - st.vb[1]) * st.s]; }
  function toPlot(st, sx, sy) { return [st.vb[0] + (sx - st.ox) / st.s, st.vb[1] + (sy - st.oy) / st.s]; }

  // Placed boxes, in 48-pixel cells so a name meets only its neighbours.
  function Grid() { this.cells = Object.create(null); }
  Grid.prototype.span = function (b, fn) {
    var x0 = Math.floor((b[0] - 2) / 48), x1 = Math.floor((b[2] + 2) / 48);
    var y0 = Math.floor(b[1] / 48), y1 = Math.floor(b[3] / 48);
    for (var x = x0; x <= x1; x++) for (var y = y0; y <= y1; y++) if (fn(x + "," + y) === false) return false;
    return true;
  };
  Grid.prototype.add = function (b, key, dot) {
    var item = { b: b, key: key, dot: dot }, cells = this.cells;
    this.span(b, function (c) { (cells[c] || (cells[c] = [])).push(item); });
  };
  Grid.prototype.clashes = function (b, key, namesOnly) {
    var cells = this.cells;
    return !this.span(b, function (c) {
      var list = cells[c];
      if (!list) return true;
      for (var i = 0; i < list.length; i++) {
        var it = list[i];
        if (key && it.key === key) continue;
        if (namesOnly && it.dot) continue;
        var o = it.b;
        if (b[0] - 2 < o[2] && b[2] + 2 > o[0] && b[1] < o[3] && b[3] > o[1]) return false;
      }
      return true;
    });
  };

  function drawPlot(st) {
    var svg = st.svg;
    svg.setAttribute("viewBox", st.vb.join(" "));
    if (!layoutPlot(st)) return;
    var s = st.s, W = st.w, H = st.h;
    var zoom = st.full[2] / st.vb[2];
    var grid = new Grid();
    var dots = svg.querySelectorAll("circle[data-r]");
    for (var i = 0; i < dots.length; i++) {
      var c = dots[i];
      var r = Number(c.getAttribute("data-r")) || 0;
      c.setAttribute("r", r / s);
      if (c.classList.contains("dash")) c.setAttribute("stroke-dasharray", 3 / s + " " + 3 / s);
      var p = toScreen(st, Number(c.getAttribute("cx")), Number(c.getAttribute("cy")));
      var box = [p[0] - r, p[1] - r, p[0] + r, p[1] + r];
      if (box[2] < 0 || box[0] > W || box[3] < 0 || box[1] > H) continue;
      grid.add(box, c.getAttribute("data-key") || "#" + i, true);
    }
    var texts = svg.querySelectorAll("text[data-s]");
    var areas = [], names = [];
    for (var t = 0; t < texts.length; t++) (texts[t].hasAttribute("data-area") ? areas : names).push(texts[t]);
    areas.forEach(function (el) {
      var a = numbers(el.getAttribute("data-area"));
      var size = Number(el.getAttribute("data-s")) || 12;
      var z = Number(el.getAttribute("data-z")) || 0;
      var key = el.getAttribute("data-key") || "";
      var shown = false;
      if (a) {
        var tl = toScreen(st, a[0], a[1]), br = toScreen(st, a[2], a[3]);
        var h = 1.25 * size;
        var x = Math.max(tl[0], 4);
        var w = Math.min(width100(el) * size / 100, br[0] - x, W - 4 - x);
        var y = tl[1] - 2 - h;
        if (y < 0) y = Math.max(tl[1], 0) + 4;
        var inView = br[0] > 0 && tl[0] < W && br[1] > 0 && tl[1] < H;
        var bottom = y + h;
        var box = [x, y, x + w, bottom];
        shown = zoom >= z - 1e-9 && inView && bottom <= br[1] && bottom <= H && bottom >= 0 && w >= 16 &&
          !grid.clashes(box, key, true);
        if (shown) {
          grid.add(box, key, false);
          var q = toPlot(st, x, y + size);
          el.setAttribute("font-size", size / s);
          el.setAttribute("stroke-width", 4 / s);
          el.setAttribute("x", q[0]);
          el.setAttribute("y", q[1]);
        }
      }
      el.style.display = shown ? "" : "none";
    });
    for (var n = names.length - 1; n >= 0; n--) {
      var el = names[n];
      var size = Number(el.getAttribute("data-s")) || 12;
      var z = Number(el.getAttribute("data-z")) || 0;
      if (zoom < z - 1e-9) { el.style.display = "none"; continue; }
      var heading = el.getAttribute("data-t") === "1";
      var key = el.getAttribute("data-key") || "";
      var pt = toScreen(st, Number(el.getAttribute("x")), Number(el.getAttribute("y")));
      var ax = pt[0] + (Number(el.getAttribute("data-dx")) || 0) + 3;
      var w = width100(el) * size / 100;
      var tries = [[ax, pt[1]]];
      if (heading) tries.push([ax, pt[1] - 1.3 * size], [ax, pt[1] + 1.3 * size], [ax, pt[1] - 2.6 * size],
        [ax, pt[1] + 2.6 * size], [pt[0] - 6 - w, pt[1]]);
      var pad = heading ? 4 : 0;
      var won = null, wonBox = null;
      for (var k = 0; k < tries.length && !won; k++) {
        var b = [tries[k][0] - pad, tries[k][1] - 0.65 * size - pad, tries[k][0] + w + pad, tries[k][1] + 0.45 * size + pad];
        if (b[0] < 0 || b[1] < 0 || b[2] > W || b[3] > H) continue;
        if (grid.clashes(b, key, heading)) continue;
        won = tries[k];
        wonBox = b;
      }
      if (!won) { el.style.display = "none"; continue; }
      grid.add(wonBox, key, false);
      el.style.display = "";
      el.setAttribute("font-size", size / s);
      el.setAttribute("dx", (won[0] - pt[0]) / s);
      el.setAttribute("dy", (won[1] - pt[1]) / s + 0.35 * size / s);
      if (heading) el.setAttribute("stroke-width", 4 / s);
    }
  }

  function requestPlot(st) {
    if (st.pending) return;
    st.pending = true;
    requestAnimationFrame(function () {
      st.pending = false;
      if (st.el.isConnected) drawPlot(st);
    });
  }

  function drawPlots() {
    var list = app.querySelectorAll(".w-plot");
    for (var i = 0; i < list.length; i++) {
      var st = plotView(list[i]);
      if (st) drawPlot(st);
    }
  }

  function zoomAt(st, sx, sy, f) {
    var v = st.vb;
    var p = toPlot(st, sx, sy);
    var fx = (p[0] - v[0]) / v[2], fy = (p[1] - v[1]) / v[3];
    var w = Math.min(Math.max(v[2] / f, st.full[2] / 16), st.full[2]);
    var h = v[3] * w / v[2];
    st.vb = [p[0] - fx * w, p[1] - fy * h, w, h];
    clampView(st);
    requestPlot(st);
  }

  function nearestDot(st, sx, sy, keyedOnly) {
    var best = null, bestD = 22;
    var dots = st.svg.querySelectorAll(keyedOnly ? "circle[data-r][data-key]" : "circle[data-r]");
    for (var i = 0; i < dots.length; i++) {
      var p = toScreen(st, Number(dots[i].getAttribute("cx")), Number(dots[i].getAttribute("cy")));
      var d = Math.hypot(p[0] - sx, p[1] - sy);
      if (d < bestD) { bestD = d; best = dots[i]; }
    }
    return best;
  }

  function plotInputs(el, key, point) {
    var keyInput = el.querySelector("input[data-id]:not([data-at])");
    var at = el.querySelector("input[data-at]");
    if (keyInput) keyInput.value = key;
    if (at) at.value = point[0].toFixed(3) + "," + point[1].toFixed(3);
  }

  function moveDot(st, drag, x, y) {
    drag.dot.setAttribute("cx", x);
    drag.dot.setAttribute("cy", y);
    drag.point = [x, y];
    var names = st.svg.querySelectorAll("text[data-key]");
    for (var i = 0; i < names.length; i++)
      if (names[i].getAttribute("data-key") === drag.key && !names[i].hasAttribute("data-area")) {
        names[i].setAttribute("x", x);
        names[i].setAttribute("y", y);
      }
  }

  function readout(st, drag) {
    var data;
    try { data = JSON.parse(st.el.getAttribute("data-pdragdata") || ""); } catch (err) { return; }
    if (!data || typeof data !== "object") return;
    if (!drag.positions) {
      drag.positions = Object.create(null);
      var dots = st.svg.querySelectorAll("circle[data-key]");
      for (var i = 0; i < dots.length; i++)
        drag.positions[dots[i].getAttribute("data-key")] = [Number(dots[i].getAttribute("cx")), Number(dots[i].getAttribute("cy"))];
    }
    var unit = typeof data.unit === "string" && data.unit ? " " + data.unit : "";
    var key = drag.key, at = drag.point, home = drag.home;
    var dist = function (a, b) { return Math.hypot(a[0] - b[0], a[1] - b[1]); };
    var lines = [key + "  \u00b7  " + at[0].toFixed(1) + ", " + at[1].toFixed(1) + unit, "moved " + dist(at, home).toFixed(1) + unit];
    var ctx = data.ctx && typeof data.ctx === "object" ? data.ctx[key] : null;
    if (ctx) {
      lines.push(["in " + ctx.runs + " runs", "starts " + ctx.starts, "ends " + ctx.ends].join(" \u00b7 "));
      var more = [];
      if (Array.isArray(ctx.from) && Array.isArray(ctx.from[0])) more.push("from " + ctx.from[0][0] + " " + ctx.from[0][1]);
      if (Array.isArray(ctx.to) && Array.isArray(ctx.to[0])) more.push("to " + ctx.to[0][0] + " " + ctx.to[0][1]);
      if (more.length) lines.push(more.join(" \u00b7 "));
    }
    var total = 0, counted = false, shownLinks = 0;
    var links = data.links && typeof data.links === "object" ? data.links[key] : null;
    if (Array.isArray(links)) links.forEach(function (l) {
      var other = Array.isArray(l) ? drag.positions[l[0]] : null;
      if (!other) return;
      var trips = Number(l[1]) || 0;
      var before = dist(home, other), after = dist(at, other);
      total += trips * (after - before);
      counted = true;
      if (shownLinks++ < 3)
        lines.push(l[0] + "  \u00b7  " + trips + " trips \u00b7 " + Math.round(before) + unit + " \u2192 " + Math.round(after) + unit);
    });
    if (ctx && typeof data.finish === "string" && data.finish !== key && drag.positions[data.finish]) {
      var fin = drag.positions[data.finish];
      total += ((Number(ctx.starts) || 0) + (Number(ctx.ends) || 0)) * (dist(at, fin) - dist(home, fin));
      counted = true;
    }
    if (typeof data.days === "number" && data.days && counted) {
      var per = total / data.days;
      lines.push(Math.abs(per) < 0.5 ? "about no change on its direct trips" :
        "\u2248 " + Math.round(Math.abs(per)) + unit + " a day " + (per < 0 ? "less" : "more") + " on its direct trips");
    }
    var box = st.el.querySelector(".plot-readout");
    if (!box) {
      box = document.createElement("div");
      box.className = "plot-readout";
      st.el.appendChild(box);
    }
    box.textContent = lines.join("\n");
  }
  function dropReadout(st) {
    var box = st.el.querySelector(".plot-readout");
    if (box) box.parentNode.removeChild(box);
  }

  var touch = null;

  function plotDown(e, el) {
    var st = plotView(el);
    if (!st || !layoutPlot(st)) return;
    if (!touch || touch.st !== st) touch = { st: st, pointers: new Map(), multi: false, drag: null };
    try { st.svg.setPointerCapture(e.pointerId); } catch (err) { /* the pointer is gone */ }
    var sx = e.clientX - st.left, sy = e.clientY - st.top;
    touch.pointers.set(e.pointerId, [sx, sy]);
    e.preventDefault();
    if (touch.pointers.size === 1) {
      touch.start = [sx, sy];
      touch.moved = false;
      touch.multi = false;
      touch.drag = null;
      if (el.hasAttribute("data-pdrag")) {
        var dot = nearestDot(st, sx, sy, true);
        if (dot) {
          var home = [Number(dot.getAttribute("cx")), Number(dot.getAttribute("cy"))];
          touch.drag = { dot: dot, key: dot.getAttribute("data-key"), home: home, point: home, started: false };
        }
      }
    } else {
      touch.multi = true;
      var pts = Array.from(touch.pointers.values());
      touch.dist = Math.hypot(pts[0][0] - pts[1][0], pts[0][1] - pts[1][1]);
      cancelDrag();
    }
  }

  function cancelDrag() {
    var d = touch && touch.drag;
    if (!d) return;
    if (d.started) {
      moveDot(touch.st, d, d.home[0], d.home[1]);
      dropReadout(touch.st);
      requestPlot(touch.st);
    }
    touch.drag = null;
  }

  function plotMove(e) {
    if (!touch || !touch.pointers.has(e.pointerId)) return;
    var st = touch.st;
    var sx = e.clientX - st.left, sy = e.clientY - st.top;
    var last = touch.pointers.get(e.pointerId);
    touch.pointers.set(e.pointerId, [sx, sy]);
    if (touch.pointers.size >= 2) {
      var pts = Array.from(touch.pointers.values());
      var d = Math.hypot(pts[0][0] - pts[1][0], pts[0][1] - pts[1][1]);
      if (touch.dist > 0 && d > 0) zoomAt(st, (pts[0][0] + pts[1][0]) / 2, (pts[0][1] + pts[1][1]) / 2, d / touch.dist);
      touch.dist = d;
      return;
    }
    if (!touch.moved && Math.hypot(sx - touch.start[0], sy - touch.start[1]) > 5) touch.moved = true;
    if (!touch.moved) return;
    var drag = touch.drag;
    if (drag) {
      drag.started = true;
      var p = toPlot(st, sx, sy);
      moveDot(st, drag, p[0], p[1]);
      readout(st, drag);
      requestPlot(st);
      return;
    }
    st.vb[0] -= (sx - last[0]) / st.s;
    st.vb[1] -= (sy - last[1]) / st.s;
    clampView(st);
    requestPlot(st);
  }

  function plotUp(e, cancelled) {
    if (!touch || !touch.pointers.has(e.pointerId)) return;
    var st = touch.st, el = st.el;
    var pos = touch.pointers.get(e.pointerId);
    touch.pointers.delete(e.pointerId);
    if (touch.pointers.size) return;
    var drag = touch.drag, moved = touch.moved, multi = touch.multi;
    if (cancelled) { cancelDrag(); touch = null; return; }
    touch = null;
    if (drag && drag.started) {
      dropReadout(st);
      send(el.getAttribute("data-pdrag"), function () { plotInputs(el, drag.key, drag.point); });
      return;
    }
    if (moved || multi || !el.hasAttribute("data-pact")) return;
    layoutPlot(st);
    var dot = nearestDot(st, pos[0], pos[1], true);
    var key = dot ? dot.getAttribute("data-key") : "", point = toPlot(st, pos[0], pos[1]);
    send(el.getAttribute("data-pact"), function () { plotInputs(el, key, point); });
  }

  // ---- photo view -----------------------------------------------------

  var R = 13;

  function photoLayout(el) {
    var svg = el.querySelector("svg");
    if (!svg) return null;
    var v = numbers(svg.getAttribute("viewBox"));
    var pw = Number(el.getAttribute("data-pw")) || 0, ph = Number(el.getAttribute("data-ph")) || 0;
    if (!v || v[2] <= 0 || v[3] <= 0 || !pw || !ph) return null;
    var box = svg.getBoundingClientRect();
    if (!box.width || !box.height) return null;
    var s = Math.min(box.width / v[2], box.height / v[3]);
    var L = { el: el, svg: svg, v: v, pw: pw, ph: ph, s: s, left: box.left, top: box.top,
      ox: (box.width - v[2] * s) / 2, oy: (box.height - v[3] * s) / 2 };
    // The part of the photo on screen, in screen pixels.
    var a = photoScreen(L, Math.max(0, v[0]), Math.max(0, v[1]));
    var b = photoScreen(L, Math.min(pw, v[0] + v[2]), Math.min(ph, v[1] + v[3]));
    L.shown = [a[0], a[1], b[0], b[1]];
    return L;
  }
  function photoScreen(L, x, y) { return [L.ox + (x - L.v[0]) * L.s, L.oy + (y - L.v[1]) * L.s]; }
  function photoPoint(L, sx, sy) { return [L.v[0] + (sx - L.ox) / L.s, L.v[1] + (sy - L.oy) / L.s]; }
  function overlaps(a, b) { return a[0] < b[2] && a[2] > b[0] && a[1] < b[3] && a[3] > b[1]; }

  function placeBox(L, taken, own, x, y, w, h, gap) {
    var spots = [[x + gap, y - h - 4], [x + gap, y + 4], [x - gap - w, y - h - 4], [x - gap - w, y + 4],
      [x - w / 2, y - gap - h], [x - w / 2, y + gap], [x + gap, y - h / 2], [x - gap - w, y - h / 2]];
    var S = L.shown, first = null;
    for (var i = 0; i < spots.length; i++) {
      var bx = Math.min(Math.max(spots[i][0], S[0]), S[2] - w);
      var by = Math.min(Math.max(spots[i][1], S[1]), S[3] - h);
      var box = [bx, by, bx + w, by + h];
      if (!first) first = box;
      var free = true;
      for (var k = 0; k < taken.length && free; k++) if (taken[k] !== own && overlaps(box, taken[k])) free = false;
      if (free) { taken.push(box); return box; }
    }
    taken.push(first);
    return first;
  }

  function drawPhoto(el) {
    var L = photoLayout(el);
    if (!L) return;
    var s = L.s, S = L.shown;
    var taken = [], shown = [];
    var handles = el.querySelectorAll("g.ph-h");
    for (var i = 0; i < handles.length; i++) {
      var g = handles[i];
      var x = Number(g.getAttribute("data-x")), y = Number(g.getAttribute("data-y"));
      var p = photoScreen(L, x, y);
      var inside = p[0] >= S[0] - 0.01 && p[0] <= S[2] + 0.01 && p[1] >= S[1] - 0.01 && p[1] <= S[3] + 0.01;
      g.style.display = inside ? "" : "none";
      if (!inside) continue;
      var ring = [p[0] - R, p[1] - R, p[0] + R, p[1] + R];
      taken.push(ring);
      shown.push([g, p, ring]);
      var circles = g.querySelectorAll("circle");
      var radii = [R / s, (R - 1.5) / s, 2 / s];
      for (var c = 0; c < circles.length && c < 3; c++) {
        circles[c].setAttribute("cx", x);
        circles[c].setAttribute("cy", y);
        circles[c].setAttribute("r", radii[c]);
      }
    }
    shown.forEach(function (h) {
      var text = h[0].querySelector("text.ph-t"), rect = h[0].querySelector("rect");
      if (!text) return;
      text.setAttribute("font-size", 11 / s);
      var w = width100(text, true) * 11 / 100 + 8, hh = 11 * 1.3 + 2;
      var box = placeBox(L, taken, h[2], h[1][0], h[1][1], w, hh, 15);
      var corner = photoPoint(L, box[0], box[1]);
      if (rect) {
        rect.setAttribute("x", corner[0]);
        rect.setAttribute("y", corner[1]);
        rect.setAttribute("width", w / s);
        rect.setAttribute("height", hh / s);
        rect.setAttribute("rx", 4 / s);
      }
      var at = photoPoint(L, box[0] + 4, box[3] - 5);
      text.setAttribute("x", at[0]);
      text.setAttribute("y", at[1]);
    });
    var marks = el.querySelectorAll("text.ph-mt");
    for (var m = 0; m < marks.length; m++) {
      var t = marks[m];
      var back = t.previousElementSibling;
      if (!back || !back.classList.contains("ph-mb")) {
        back = document.createElementNS(SVG, "rect");
        back.setAttribute("class", "ph-mb");
        t.parentNode.insertBefore(back, t);
      }
      var mp = photoScreen(L, Number(t.getAttribute("data-x")), Number(t.getAttribute("data-y")));
      var inPhoto = mp[0] >= S[0] && mp[0] <= S[2] && mp[1] >= S[1] && mp[1] <= S[3];
      t.style.display = back.style.display = inPhoto ? "" : "none";
      if (!inPhoto) continue;
      t.setAttribute("font-size", 11 / s);
      var mw = width100(t, true) * 11 / 100 + 6, mh = 11 * 1.3;
      var mb = placeBox(L, taken, null, mp[0], mp[1], mw, mh, 3);
      var mc = photoPoint(L, mb[0], mb[1]);
      back.setAttribute("x", mc[0]);
      back.setAttribute("y", mc[1]);
      back.setAttribute("width", mw / s);
      back.setAttribute("height", mh / s);
      back.setAttribute("rx", 3 / s);
      var ta = photoPoint(L, mb[0] + 3, mb[3] - 4);
      t.setAttribute("x", ta[0]);
      t.setAttribute("y", ta[1]);
    }
  }

  function drawPhotos() {
    var list = app.querySelectorAll(".w-photo");
    for (var i = 0; i < list.length; i++) drawPhoto(list[i]);
  }

  function photoInput(el, suffix) {
    var id = el.getAttribute("data-photo") || "";
    var list = el.querySelectorAll("input[data-id]");
    for (var i = 0; i < list.length; i++) if (list[i].getAttribute("data-id") === id + suffix) return list[i];
    return null;
  }

  function setPhotoView(L, x, y, w, h) {
    x = Math.min(Math.max(x, 0), Math.max(0, L.pw - w));
    y = Math.min(Math.max(y, 0), Math.max(0, L.ph - h));
    L.svg.setAttribute("viewBox", [x, y, w, h].map(function (n) { return n.toFixed(1); }).join(" "));
    var view = photoInput(L.el, "@view");
    if (view) view.value = (x + w / 2).toFixed(1) + "," + (y + h / 2).toFixed(1);
    drawPhoto(L.el);
  }

  var grab = null;

  function photoDown(e, el) {
    var L = photoLayout(el);
    if (!L) return;
    var sx = e.clientX - L.left, sy = e.clientY - L.top;
    var best = null, bestD = 34;
    var handles = el.querySelectorAll("g.ph-h");
    for (var i = 0; i < handles.length; i++) {
      if (handles[i].style.display === "none") continue;
      var p = photoScreen(L, Number(handles[i].getAttribute("data-x")), Number(handles[i].getAttribute("data-y")));
      var d = Math.hypot(p[0] - sx, p[1] - sy);
      if (d < bestD) { bestD = d; best = handles[i]; }
    }
    if (!best && L.v[2] >= L.pw - 0.5) return;
    try { L.svg.setPointerCapture(e.pointerId); } catch (err) { /* the pointer is gone */ }
    e.preventDefault();
    grab = { el: el, id: e.pointerId, handle: best, last: [e.clientX, e.clientY], moved: false };
  }

  function photoMove(e) {
    if (!grab || grab.id !== e.pointerId) return;
    var L = photoLayout(grab.el);
    if (!L) return;
    var dx = (e.clientX - grab.last[0]) / L.s, dy = (e.clientY - grab.last[1]) / L.s;
    if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5) return;
    grab.last = [e.clientX, e.clientY];
    if (!grab.handle) { setPhotoView(L, L.v[0] - dx, L.v[1] - dy, L.v[2], L.v[3]); return; }
    var g = grab.handle;
    var x = Math.min(Math.max(Number(g.getAttribute("data-x")) + dx, 0), L.pw);
    var y = Math.min(Math.max(Number(g.getAttribute("data-y")) + dy, 0), L.ph);
    g.setAttribute("data-x", x.toFixed(1));
    g.setAttribute("data-y", y.toFixed(1));
    var index = g.getAttribute("data-i");
    var lines = grab.el.querySelectorAll("line[data-a],line[data-b]");
    for (var i = 0; i < lines.length; i++) {
      if (lines[i].getAttribute("data-a") === index) { lines[i].setAttribute("x1", x.toFixed(1)); lines[i].setAttribute("y1", y.toFixed(1)); }
      if (lines[i].getAttribute("data-b") === index) { lines[i].setAttribute("x2", x.toFixed(1)); lines[i].setAttribute("y2", y.toFixed(1)); }
    }
    var field = photoInput(grab.el, "");
    if (field) {
      var all = grab.el.querySelectorAll("g.ph-h");
      var parts = [];
      for (var k = 0; k < all.length; k++)
        parts.push(Number(all[k].getAttribute("data-x")).toFixed(1) + "," + Number(all[k].getAttribute("data-y")).toFixed(1));
      field.value = grab.value = parts.join(";");
    }
    grab.moved = true;
    drawPhoto(grab.el);
    var act = grab.el.getAttribute("data-pact");
    if (act && grab.el.hasAttribute("data-live")) {
      var now = Date.now();
      if (!grab.lastLive || now - grab.lastLive >= 100) { grab.lastLive = now; send(act); }
    }
  }

  function photoUp(e) {
    if (!grab || grab.id !== e.pointerId) return;
    var g = grab;
    grab = null;
    var act = g.el.getAttribute("data-pact");
    var field = photoInput(g.el, "");
    if (g.handle && g.moved && act)
      send(act, function () { if (field && g.value !== undefined) field.value = g.value; });
  }

  function photoWheel(e, el) {
    var L = photoLayout(el);
    if (!L) return;
    e.preventDefault();
    var zoom = Math.min(Math.max(L.pw / L.v[2] * Math.exp(-e.deltaY * 0.0015), 1), 8);
    var w = L.pw / zoom, h = L.ph / zoom;
    var p = photoPoint(L, e.clientX - L.left, e.clientY - L.top);
    var fx = (p[0] - L.v[0]) / L.v[2], fy = (p[1] - L.v[1]) / L.v[3];
    var z = photoInput(el, "@zoom");
    if (z) z.value = zoom.toFixed(2);
    setPhotoView(L, p[0] - fx * w, p[1] - fy * h, w, h);
  }

  // ---- pointer routing ------------------------------------------------

  app.addEventListener("pointerdown", function (e) {
    var plot = closest(e.target, ".w-plot");
    if (plot && closest(e.target, "svg")) return plotDown(e, plot);
    var photo = closest(e.target, ".w-photo");
    if (photo && closest(e.target, "svg")) photoDown(e, photo);
  });
  app.addEventListener("pointermove", function (e) { plotMove(e); photoMove(e); });
  app.addEventListener("pointerup", function (e) { plotUp(e, false); photoUp(e); });
  app.addEventListener("pointercancel", function (e) { plotUp(e, true); photoUp(e); });
  app.addEventListener("wheel", function (e) {
    var plot = closest(e.target, ".w-plot");
    if (plot) {
      var st = plotView(plot);
      if (!st || !layoutPlot(st)) return;
      e.preventDefault();
      zoomAt(st, e.clientX - st.left, e.clientY - st.top, Math.exp(-e.deltaY * 0.0015));
      return;
    }
    var photo = closest(e.target, ".w-photo");
    if (photo) photoWheel(e, photo);
  }, { passive: false });
  app.addEventListener("dblclick", function (e) {
    var plot = closest(e.target, ".w-plot");
    var st = plot && plotView(plot);
    if (!st) return;
    st.vb = st.full.slice();
    requestPlot(st);
  });
  window.addEventListener("resize", function () { drawPlots(); drawPhotos(); });

  // ---- start ----------------------------------------------------------

  focusFirst();
  drawPlots();
  drawPhotos();
  if (io.subscribe) {
    io.subscribe(receive);
  } else {
    var refresh = Number(app.getAttribute("data-refresh"));
    if (refresh > 0 && Math.floor(refresh) === refresh)
      setInterval(function () { if (!io.hidden()) send(""); }, refresh * 1000);
  }
  setupPickers();
  // Tests and embedders reach the pane through this handle.
  app.velthPane = { send: send, apply: apply, morph: morph, receive: receive };
}
