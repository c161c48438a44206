/*
 * Renders the tray icon in memory with cairo and returns it as PNG bytes. The embedded mark is
 * decoded through a read callback, scaled onto a transparent canvas, and overlaid with a disc and
 * letter when a profile mark is given. A second callback then collects the encoded canvas into a
 * string. If the mark cannot be decoded, the disc is still drawn, on an otherwise empty canvas.
 */
#include "desktop/tray_icon.hpp"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <memory>

#include "desktop/icons.hpp"

namespace velmora {

namespace {

struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

Surface compiled_mark() {
  auto png = tray_icon_png();
  struct Reader {
    std::span<const unsigned char> rest;
  } reader{png};
  // Cairo pulls all its bytes before this call returns, so the callback may point at a reader on
  // the stack.
  return Surface(cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (length > r->rest.size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->rest.data(), length);
        r->rest = r->rest.subspan(length);
        return CAIRO_STATUS_SUCCESS;
      },
      &reader));
}

void draw_initial(cairo_t* cr, const TrayMark& mark) {
  // Lower right, a quarter of the icon: large enough for a letter at the 22 pixels panels use.
  constexpr double cx = 45, cy = 45, radius = 19, rim = 3;
  cairo_arc(cr, cx, cy, radius, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  // Painted over the white disc of radius 19, this one of radius 16 leaves a white ring 3 pixels
  // wide.
  cairo_arc(cr, cx, cy, radius - rim, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, mark.colour.r / 255.0, mark.colour.g / 255.0, mark.colour.b / 255.0);
  cairo_fill(cr);

  g_autofree gchar* upper = g_utf8_strup(mark.initial.c_str(), -1);
  g_autoptr(PangoLayout) layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  // An absolute size is in device units, so the letter stays 22 pixels high whatever the font
  // resolution.
  pango_font_description_set_absolute_size(font, 22 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, upper, -1);
  PangoRectangle ink{};
  pango_layout_get_pixel_extents(layout, &ink, nullptr);
  // Centred by what is drawn, not by the line box: capitals and digits alike sit in the middle.
  cairo_move_to(cr, cx - ink.x - ink.width / 2.0, cy - ink.y - ink.height / 2.0);
  cairo_set_source_rgb(cr, 1, 1, 1);
  pango_cairo_show_layout(cr, layout);
}

}  // namespace

std::string tray_icon_image(const std::optional<TrayMark>& mark) {
  Surface out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTrayIconSize, kTrayIconSize));
  {
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(out.get()));
    Surface base = compiled_mark();
    // Cairo reports a failed decode through the surface's status, not through a null pointer.
    if (cairo_surface_status(base.get()) == CAIRO_STATUS_SUCCESS) {
      double scale = double(kTrayIconSize) / cairo_image_surface_get_width(base.get());
      cairo_scale(cr.get(), scale, scale);
      cairo_set_source_surface(cr.get(), base.get(), 0, 0);
      cairo_paint(cr.get());
      // Back to canvas pixels: draw_initial's coordinates assume the 64 pixel square, not the
      // mark's own size.
      cairo_identity_matrix(cr.get());
    }
    if (mark) draw_initial(cr.get(), *mark);
  }
  std::string png;
  cairo_surface_write_to_png_stream(
      out.get(),
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  return png;
}

}  // namespace velmora
