// The tray icon on a real panel (lxqt-panel, in its light and dark themes) as a person meets
// it: the icon found on the panel by its own colours and standing out from the panel, its
// menu opened with the right button (LXQt's left button shows the window) and fitting the
// screen with 3 and with 60 profiles. Screenshots of each case are saved to be looked at.

#include <cmath>

#include "desktop_support.hpp"

namespace velmora::testing {
namespace {

struct PanelCase {
  const char* theme;  // an LXQt theme shipped with lxqt-themes
  int profiles;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.theme << "_" << c.profiles; }

double luminance(Rgb8 c) {
  auto linear = [](int v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
double contrast(Rgb8 a, Rgb8 b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class DesktopPanel : public Desktop, public ::testing::WithParamInterface<PanelCase> {
 protected:
  Child panel;
  static constexpr int kWidth = 1024, kHeight = 768;

  DesktopPanel() { screen = std::to_string(kWidth) + "x" + std::to_string(kHeight); }

  void SetUp() override {
    Desktop::SetUp();
    if (HasFatalFailure()) return;
    stop_tray_host();
    bool dark = std::string_view(GetParam().theme) == "dark";
    // The panel's own palette file for menus, as LXQt's appearance settings write it.
    write_file(root / "config/lxqt/lxqt.conf",
               std::string("[General]\n__userfile__=true\ntheme=") + GetParam().theme +
                   "\nicon_theme=hicolor\n\n[Qt]\nstyle=Fusion\n" +
                   (dark ? "\n[Palette]\nbase_color=#282828\nhighlight_color=#3daee9\n"
                           "highlighted_text_color=#ffffff\ntext_color=#e1e6e6\nwindow_color=#31363b\n"
                           "window_text_color=#e1e6e6\n"
                         : "\n[Palette]\nbase_color=#ffffff\nhighlight_color=#3daee9\n"
                           "highlighted_text_color=#ffffff\ntext_color=#232629\nwindow_color=#eff0f1\n"
                           "window_text_color=#232629\n"));
    write_file(root / "config/lxqt/panel.conf",
               "[General]\n__userfile__=true\npanels=panel1\n\n[panel1]\nplugins=taskbar,statusnotifier,worldclock\n"
               "position=Bottom\ndesktop=0\n\n[taskbar]\ntype=taskbar\n\n[statusnotifier]\nalignment=Right\n"
               "type=statusnotifier\n\n[worldclock]\ntype=worldclock\n");
    auto environment = env();
    environment["QT_QPA_PLATFORMTHEME"] = "lxqt";
    environment["XDG_CURRENT_DESKTOP"] = "LXQt";
    panel = Child({"/usr/bin/lxqt-panel"}, environment, root / "panel.log");
    ASSERT_TRUE(wait_until([&] { return watcher_owned(); }, 20s)) << panel.output();
  }
  void TearDown() override {
    panel.stop();
    Desktop::TearDown();
  }

  bool watcher_owned() {
    return gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                  "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"}) == "(true,)\n";
  }

  // The screen as an array of pixels, read in one go.
  std::vector<Rgb8> screenshot_pixels() {
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    std::vector<Rgb8> out;
    if (!image) return out;
    out.reserve(size_t(kWidth) * kHeight);
    for (int py = 0; py < kHeight; ++py)
      for (int px = 0; px < kWidth; ++px) {
        unsigned long p = XGetPixel(image, px, py);
        out.push_back({int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)});
      }
    XDestroyImage(image);
    return out;
  }

  // The middle of the icon's dark tile on the panel (the bottom 48 rows), if it is drawn.
  std::optional<std::pair<int, int>> find_icon() {
    auto px = screenshot_pixels();
    int sx = 0, sy = 0, n = 0;
    for (int y = kHeight - 48; y < kHeight; ++y)
      for (int xx = 0; xx < kWidth; ++xx) {
        Rgb8 p = px[size_t(y) * kWidth + xx];
        if (std::abs(p.r - 0x0f) < 6 && std::abs(p.g - 0x5e) < 6 && std::abs(p.b - 0x58) < 6) sx += xx, sy += y, ++n;
      }
    if (n < 20) return std::nullopt;
    return std::pair{sx / n, sy / n};
  }

  // Mapped override-redirect windows: the menus of the panel.
  std::vector<XWindowAttributes> popups() {
    std::vector<XWindowAttributes> out;
    Window root_window, parent, *children = nullptr;
    unsigned count = 0;
    XSync(x, False);
    if (XQueryTree(x, DefaultRootWindow(x), &root_window, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(x, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
            a.height > 60)
          out.push_back(a);
      }
      if (children) XFree(children);
    }
    return out;
  }

  void save(const std::string& name) {
    fs::path shot = fs::path(VELMORA_SCREENSHOT_DIR) / name;
    fs::create_directories(shot.parent_path());
    run_process({"/usr/bin/import", "-window", "root", shot.string()});
  }
};

TEST_P(DesktopPanel, IconStandsOutAndTheMenuFitsTheScreen) {
  const auto& c = GetParam();
  Json profiles = Json::array();
  for (int i = 0; i < c.profiles; ++i) {
    std::string n = std::to_string(i);
    profiles.push_back(i == 0   ? Json{{"id", "p0"}, {"name", "Ada Lovelace"}, {"email", "ada@example.org"}}
                       : i == 1 ? Json{{"id", "p1"}, {"name", "Work"}, {"email", "ada.lovelace@analytical-engines.example"}}
                       : i == 2 ? Json{{"id", "p2"}, {"name", "Open source"}, {"email", "ada@oss.example"}}
                                : Json{{"id", "p" + n}, {"name", "Client " + n}, {"email", "ada@client" + n + ".example"}});
  }
  write_file(root / "data/com.tarnwick.velmora/profiles.json", profiles.dump());
  // With 60 the active one is far down the stored list: the menu must still lead with it.
  if (c.profiles > 15)
    write_file(root / "home/.gitconfig", "[user]\n\tname = Client 42\n\temail = ada@client42.example\n");
  settings({{"trayEnabled", true}, {"runInBackground", true}});
  auto& app = launch({"--background"});

  std::optional<std::pair<int, int>> icon;
  ASSERT_TRUE(wait_until([&] { return (icon = find_icon()).has_value(); }, 30s)) << app.output() << panel.output();
  // The panel beside the icon (left of it, same row) against the icon's own pixels.
  auto px = screenshot_pixels();
  auto at = [&](int xx, int y) { return px[size_t(y) * kWidth + xx]; };
  Rgb8 panel_colour = at(icon->first - 40, icon->second);
  double best = 0;
  for (int dy = -11; dy <= 11; ++dy)
    for (int dx = -11; dx <= 11; ++dx) best = std::max(best, contrast(at(icon->first + dx, icon->second + dy), panel_colour));
  EXPECT_GE(best, 4.5) << "panel " << panel_colour.r << "," << panel_colour.g << "," << panel_colour.b;
  save(std::string("tray-") + c.theme + "-panel-" + std::to_string(c.profiles) + "-profiles.png");

  ASSERT_TRUE(xdotool({"mousemove", std::to_string(icon->first), std::to_string(icon->second), "click", "3"}));
  std::vector<XWindowAttributes> menus;
  ASSERT_TRUE(wait_until([&] { return !(menus = popups()).empty(); }, 10s)) << panel.output();
  std::this_thread::sleep_for(500ms);  // drawn, not only mapped
  menus = popups();
  ASSERT_FALSE(menus.empty());
  for (const auto& m : menus) {
    EXPECT_GE(m.x, 0);
    EXPECT_GE(m.y, 0);
    EXPECT_LE(m.x + m.width, kWidth);
    EXPECT_LE(m.y + m.height, kHeight);
    // One column: a menu too tall for the screen breaks into more, side by side.
    EXPECT_LT(m.width, kWidth * 3 / 5) << "menu " << m.width << "x" << m.height;
  }
  save(std::string("tray-") + c.theme + "-panel-" + std::to_string(c.profiles) + "-profiles-menu.png");
  xdotool({"key", "Escape"});
}

INSTANTIATE_TEST_SUITE_P(Panels, DesktopPanel,
                         ::testing::Values(PanelCase{"light", 3}, PanelCase{"light", 60}, PanelCase{"dark", 3},
                                           PanelCase{"dark", 60}),
                         [](const auto& info) {
                           return std::string(info.param.theme) + "_" + std::to_string(info.param.profiles);
                         });

}  // namespace
}  // namespace velmora::testing
