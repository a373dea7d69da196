// Runs before any styling is painted so the first frame already has the stored theme and scale.
// Self-contained on purpose: it must not wait for the interface bundle.
(function () {
  var root = document.documentElement;
  try {
    var raw = localStorage.getItem('corvane-theme');
    var t = raw ? JSON.parse(raw) : { dark: true };
    if (t && typeof t.cssId === 'string' && t.cssId !== '') root.setAttribute('data-theme', t.cssId);
    root.classList.toggle('dark', !!(t && t.dark));
  } catch (_e) {
    root.classList.add('dark');
  }
  try {
    var s = JSON.parse(localStorage.getItem('corvane-settings') || '{}');
    if (s && typeof s.zoom === 'number') {
      var z = Math.min(250, Math.max(50, s.zoom));
      root.style.fontSize = (13 * z) / 100 + 'px';
    }
  } catch (_e) {
    // unreadable settings: the default size
  }
})();
