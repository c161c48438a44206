// The tray icon seen on the panels it meets: composed over light and dark panel colours at the
// sizes panels draw, its pixels must stand out from each (WCAG contrast, as the eye reads a
// small glyph); a black template image, which no Linux panel recolours, vanishes on dark ones.
#include "desktop/tray_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <string>

#include "tray.hpp"

// Text drawing fills fontconfig's and pango's caches once per process and never frees them:
// the libraries' own, not a leak of ours. Read by LeakSanitizer when the tests run under it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpango\n"; }

namespace velmora {
namespace {

double luminance(double r, double g, double b) {
  auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }
double luminance(Rgb c) { return luminance(c.r / 255.0, c.g / 255.0, c.b / 255.0); }

GdkPixbuf* decode(const std::string& png, int size) {
  g_autoptr(GInputStream) in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  g_autoptr(GdkPixbuf) image = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  if (!image) return nullptr;
  return gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_HYPER);
}

// The share of the icon's visible pixels (alpha over a half) that, laid over `panel`, reach
// 3:1 against it: the contrast WCAG asks of graphics.
double standing_out(GdkPixbuf* icon, Rgb panel) {
  int size = gdk_pixbuf_get_width(icon), stride = gdk_pixbuf_get_rowstride(icon);
  const guchar* px = gdk_pixbuf_read_pixels(icon);
  double bg = luminance(panel);
  int visible = 0, standing = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const guchar* p = px + y * stride + x * 4;
      double a = p[3] / 255.0;
      if (a <= 0.5) continue;
      ++visible;
      auto over = [&](int c, std::uint8_t under) { return (c * a + under * (1 - a)) / 255.0; };
      double l = luminance(over(p[0], panel.r), over(p[1], panel.g), over(p[2], panel.b));
      if (contrast(l, bg) >= 3.0) ++standing;
    }
  return visible ? double(standing) / visible : 0;
}

constexpr struct {
  const char* name;
  Rgb colour;
} kPanels[] = {
    {"white", {0xff, 0xff, 0xff}},  {"light grey", {0xef, 0xf0, 0xf1}}, {"mid grey", {0x80, 0x80, 0x80}},
    {"dark slate", {0x31, 0x36, 0x3b}}, {"near black", {0x1d, 0x1d, 0x1d}}, {"black", {0, 0, 0}},
};

TEST(TrayIcon, ReadsOnLightAndDarkPanelsWithAndWithoutAMark) {
  std::vector<Profile> profiles = {{.id = "a1", .name = "ana", .email = "ana@work.example"},
                                   {.id = "zz-9", .name = "Émile", .email = "e@x.example"}};
  struct Icon {
    const char* what;
    std::optional<TrayMark> mark;
  } icons[] = {{"no profile", std::nullopt}, {"ana", tray_mark(&profiles[0])}, {"Émile", tray_mark(&profiles[1])}};
  for (const auto& icon : icons)
    for (int size : {22, 64})
      for (const auto& panel : kPanels) {
        SCOPED_TRACE(::testing::Message() << icon.what << " at " << size << " px on " << panel.name);
        g_autoptr(GdkPixbuf) image = decode(tray_icon_image(icon.mark), size);
        ASSERT_TRUE(image);
        // A quarter at least: the rim and the glyph on dark panels, the tile on light ones.
        EXPECT_GE(standing_out(image, panel.colour), 0.25);
      }
}

// The mark is the profile's: its letter, white on its colour, and another profile's differs.
TEST(TrayIcon, MarkShowsTheProfilesInitialOnItsColour) {
  std::vector<Profile> profiles = {{.id = "a1", .name = "  ana ", .email = "ana@work.example"},
                                   {.id = "b2", .name = "", .email = "bo@home.example"},
                                   {.id = "c3", .name = "Émile", .email = "e@x.example"}};
  EXPECT_EQ(tray_mark(nullptr), std::nullopt);
  EXPECT_EQ(tray_mark(&profiles[0])->initial, "a");
  EXPECT_EQ(tray_mark(&profiles[1])->initial, "b") << "no name: the address's first letter";
  EXPECT_EQ(tray_mark(&profiles[2])->initial, "É") << "a letter of two bytes is one character";
  EXPECT_EQ(tray_mark(&profiles[0]), tray_mark(&profiles[0]));

  // Every colour a mark can take carries a white letter (4.5:1).
  std::set<std::tuple<int, int, int>> colours;
  for (int i = 0; i < 400; ++i) {
    Profile p{.id = "id-" + std::to_string(i), .name = "X"};
    Rgb c = tray_mark(&p)->colour;
    colours.insert({c.r, c.g, c.b});
    EXPECT_GE(contrast(luminance(c), 1.0), 4.5) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  EXPECT_GE(colours.size(), 6u) << "ids spread over the colours";

  // The letter is drawn: the disc's middle holds both the colour and white.
  std::string plain = tray_icon_image(std::nullopt), marked = tray_icon_image(tray_mark(&profiles[0]));
  EXPECT_NE(plain, marked);
  Profile other{.id = "a1", .name = "Bo"};
  EXPECT_NE(tray_icon_image(tray_mark(&other)), marked) << "same colour, another letter";
  g_autoptr(GdkPixbuf) image = decode(marked, kTrayIconSize);
  ASSERT_TRUE(image);
  int stride = gdk_pixbuf_get_rowstride(image), white = 0, coloured = 0;
  Rgb colour = tray_mark(&profiles[0])->colour;
  for (int y = 34; y < 56; ++y)
    for (int x = 34; x < 56; ++x) {
      const guchar* p = gdk_pixbuf_read_pixels(image) + y * stride + x * 4;
      if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++white;
      if (std::abs(p[0] - colour.r) < 8 && std::abs(p[1] - colour.g) < 8 && std::abs(p[2] - colour.b) < 8) ++coloured;
    }
  EXPECT_GT(white, 20);
  EXPECT_GT(coloured, 120);
}

}  // namespace
}  // namespace velmora
