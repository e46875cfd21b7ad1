(function () {
  "use strict";
  var img = document.getElementById("cv");
  if (!img) return;
  var seq = img.getAttribute("data-seq") || "";
  var hasVersion = img.hasAttribute("data-version");
  var version = img.getAttribute("data-version") || "";
  var address = location.pathname + location.search;
  var held = false;

  function apply(frame) {
    if (!frame || typeof frame !== "object") return;
    if (String(frame.seq) === seq) return;
    if (frame.reload || (frame.version !== undefined && hasVersion && String(frame.version) !== version)) {
      location.reload();
      return;
    }
    if (frame.png) {
      seq = String(frame.seq);
      img.src = "data:image/png;base64," + frame.png;
    }
  }

  // Every event goes out, each after the one before has been answered: the
  // server runs each request on its own thread, so events sent side by side
  // could reach the program out of order (a key after its text, an up
  // before its down).
  var last = Promise.resolve();
  function post(fields) {
    var body = new URLSearchParams();
    Object.keys(fields).forEach(function (k) { body.append(k, fields[k]); });
    last = last.then(function () {
      return fetch(address, {
        method: "POST",
        credentials: "same-origin",
        headers: { "X-Velth-UI": "1", "Content-Type": "application/x-www-form-urlencoded" },
        body: body.toString()
      }).then(function (r) { return r.json(); }).then(apply);
    }).catch(function () {});
  }

  // The pointer in the picture's own pixels.
  function point(e) {
    var box = img.getBoundingClientRect();
    var sx = box.width ? img.naturalWidth / box.width : 1;
    var sy = box.height ? img.naturalHeight / box.height : 1;
    return { x: Math.round((e.clientX - box.left) * sx), y: Math.round((e.clientY - box.top) * sy) };
  }

  function buttonName(b) { return b === 1 ? "middle" : b === 2 ? "right" : "left"; }

  img.addEventListener("mousedown", function (e) {
    e.preventDefault();
    held = true;
    var p = point(e);
    post({ type: "mouse_down", x: p.x, y: p.y, button: buttonName(e.button) });
  });
  window.addEventListener("mouseup", function (e) {
    if (!held) return;
    held = false;
    var p = point(e);
    post({ type: "mouse_up", x: p.x, y: p.y, button: buttonName(e.button) });
  });
  img.addEventListener("mousemove", function (e) {
    if (!held) return;
    var p = point(e);
    post({ type: "mouse_move", x: p.x, y: p.y });
  });
  img.addEventListener("wheel", function (e) {
    e.preventDefault();
    post({ type: "wheel", dx: -Math.sign(e.deltaX), dy: -Math.sign(e.deltaY) });
  }, { passive: false });
  img.addEventListener("contextmenu", function (e) { e.preventDefault(); });

  var names = {
    Enter: "return", Escape: "escape", Backspace: "backspace", Tab: "tab", " ": "space",
    ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down",
    Delete: "delete", Home: "home", End: "end", PageUp: "pageup", PageDown: "pagedown"
  };
  function keyName(e) {
    if (names[e.key]) return names[e.key];
    return e.key && e.key.length === 1 ? e.key.toLowerCase() : "";
  }
  function flag(on) { return on ? "1" : ""; }

  window.addEventListener("keydown", function (e) {
    var key = keyName(e);
    if (!key) return;
    if (names[e.key] || e.ctrlKey || e.metaKey) e.preventDefault();
    post({ type: "key", key: key, shift: flag(e.shiftKey), ctrl: flag(e.ctrlKey), alt: flag(e.altKey), meta: flag(e.metaKey) });
    if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) post({ type: "text", text: e.key });
  });
  window.addEventListener("keyup", function (e) {
    var key = keyName(e);
    if (key) post({ type: "key_up", key: key });
  });

  if (window.EventSource) {
    var source = new EventSource(address);
    source.onmessage = function (m) {
      var frame;
      try { frame = JSON.parse(m.data); } catch (err) { return; }
      apply(frame);
    };
  }
})();
