/*
 * Computes the window icon pixel by pixel and bundles it with the page files, the permitted plugin
 * commands and the built-in constants into the context the shell starts from. The drawing works on
 * signed distances: each pixel's centre is measured against a rounded square and two line strokes,
 * and those distances become alpha and whiteness. Nothing is cached, so each call draws the icon
 * again.
 */
#include "lib/window_config.h"

#include <algorithm>
#include <cmath>

#include "lib/plugin_commands.h"

namespace vantro::lib {
namespace {

// Distance from a point to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    // The projection of the point onto the line, as a fraction of a-b. Clamping it measures points
    // beyond an end to that end, which rounds the stroke's tips. The two ends must differ, or this
    // divides by zero.
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Coverage of a shape at a signed distance, with one pixel of antialiasing.
double coverage(double signed_distance) { return std::clamp(0.5 - signed_distance, 0.0, 1.0); }

}  // namespace

WindowIcon draw_window_icon() {
    WindowIcon icon{};
    constexpr double size = kWindowIconSize;
    constexpr double radius = 7.0;
    for (int row = 0; row < kWindowIconSize; ++row) {
        for (int column = 0; column < kWindowIconSize; ++column) {
            const double x = column + 0.5;
            const double y = row + 0.5;
            // Rounded square.
            const double qx = std::max(std::abs(x - size / 2) - (size / 2 - radius), 0.0);
            const double qy = std::max(std::abs(y - size / 2) - (size / 2 - radius), 0.0);
            // Top-left pixel: qx and qy are both 6.5, the hypotenuse is about 9.19, which is 2.19
            // outside the radius, so alpha is 0. Halfway along the top edge qx is 0 and the
            // distance is -0.5, which gives full alpha.
            const double square = coverage(std::hypot(qx, qy) - radius);
            // The "V": two strokes meeting at the bottom.
            const double stroke = std::min(segment_distance(x, y, 9.0, 8.5, 16.0, 24.0),
                                           segment_distance(x, y, 23.0, 8.5, 16.0, 24.0));
            const double glyph = coverage(stroke - 2.3);
            // Violet to cyan across the diagonal.
            const double t = (x + y) / (2 * size);
            const double red = (1 - t) * 124 + t * 34;
            const double green = (1 - t) * 92 + t * 211;
            const double blue = (1 - t) * 255 + t * 238;
            std::uint8_t* pixel = &icon[(row * kWindowIconSize + column) * 4];
            pixel[0] = static_cast<std::uint8_t>(std::lround(red + (255 - red) * glyph));
            pixel[1] = static_cast<std::uint8_t>(std::lround(green + (255 - green) * glyph));
            pixel[2] = static_cast<std::uint8_t>(std::lround(blue + (255 - blue) * glyph));
            pixel[3] = static_cast<std::uint8_t>(std::lround(255 * square));
        }
    }
    return icon;
}

AppContext generate_context(std::span<const PageFile> page_files) {
    AppContext context;
    context.icon = draw_window_icon();
    // Only the span is copied, so the page file entries must outlive the context.
    context.page_files = page_files;
    context.allowed_plugin_commands = allowed_plugin_commands();
    return context;
}

}  // namespace vantro::lib
