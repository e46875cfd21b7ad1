(function () {
  "use strict";
  var app = document.getElementById("app");
  if (!app || typeof velthPane !== "function") return;
  var address = location.pathname + location.search;
  velthPane(app, {
    // Gives the answer's JSON; an error status rejects with that status so
    // the pane can say the server refused the event.
    send: function (body) {
      return fetch(address, {
        method: "POST",
        credentials: "same-origin",
        headers: { "X-Velth-UI": "1", "Content-Type": "application/x-www-form-urlencoded" },
        body: body
      }).then(function (r) {
        if (!r.ok) {
          var failed = new Error("status " + r.status);
          failed.status = r.status;
          throw failed;
        }
        return r.json();
      });
    },
    subscribe: window.EventSource ? function (callback) {
      var source = new EventSource(address);
      source.onmessage = function (m) {
        var frame;
        try { frame = JSON.parse(m.data); } catch (err) { return; }
        callback(frame);
      };
    } : null,
    reload: function () { location.reload(); },
    hidden: function () { return document.hidden; }
  });
})();
