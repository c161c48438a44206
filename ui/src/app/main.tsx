import { render } from 'preact';
import { Frame } from './Frame';
import '../look/fonts.css';
import '../look/tokens.css';
import '../look/base.css';
import './app.css';
import '../kit/kit.css';
import '../profiles/profiles.css';
import '../editor/editor.css';
import '../updates/updates.css';
import '../about/about.css';
import '../quick-switch/quick-switch.css';
import '../settings/settings.css';

// The web view's own menu has nothing for this window (reload, inspect).
document.addEventListener('contextmenu', (e) => e.preventDefault());

const root = document.getElementById('app');
if (root) {
  root.textContent = '';
  render(<Frame />, root);
}
