// Runs before the first paint: marks the page with the stored theme so the splash and
// the first frame already have the right colours. Kept apart from the bundle because the
// page allows scripts from files only.
(function () {
  var theme = null;
  try {
    theme = window.localStorage.getItem('vlm-theme');
  } catch (e) {
    // Unreadable storage counts as "system".
  }
  try {
    if (theme !== 'dark' && theme !== 'light') {
      theme = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
    }
    var root = document.documentElement;
    root.setAttribute('data-theme', theme);
    root.style.colorScheme = theme;
  } catch (e) {
    // Without media queries the light colours stand.
  }
})();
