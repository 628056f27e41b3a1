#pragma once
// Compares a render with a reference PNG kept beside the tests. A pixel may
// differ by a few levels per channel (text rendering can move an edge by a
// fraction); anything more fails, and the actual render and a diff image
// (differing pixels red over a dimmed copy of the render) are written to the
// test's working folder so a person can see what changed.
//
// OVRA_UPDATE_REFERENCES=1 writes the renders as the new references instead.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace ovra::ui::testing {

inline constexpr int kChannelTolerance = 6;

inline std::string ReferencePath(const std::string& name) {
    const char* source = std::getenv("OVRA_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/ui_program/window/references/" + name + ".png";
}

inline ::testing::AssertionResult MatchesReference(cairo_surface_t* actual, const std::string& name) {
    cairo_surface_flush(actual);
    const std::string path = ReferencePath(name);
    if (const char* update = std::getenv("OVRA_UPDATE_REFERENCES"); update && std::string(update) == "1") {
        cairo_surface_write_to_png(actual, path.c_str());
        return ::testing::AssertionSuccess() << "updated " << path;
    }
    cairo_surface_t* expected = cairo_image_surface_create_from_png(path.c_str());
    const auto fail = [&](const std::string& why) {
        cairo_surface_write_to_png(actual, (name + "-actual.png").c_str());
        cairo_surface_destroy(expected);
        return ::testing::AssertionFailure() << name << ": " << why << " (render written to " << name
                                             << "-actual.png)";
    };
    if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS) return fail("no reference at " + path);
    const int width = cairo_image_surface_get_width(actual), height = cairo_image_surface_get_height(actual);
    if (cairo_image_surface_get_width(expected) != width || cairo_image_surface_get_height(expected) != height)
        return fail("size differs from the reference");

    cairo_surface_t* diff = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    auto* diffData = cairo_image_surface_get_data(diff);
    const auto* a = cairo_image_surface_get_data(actual);
    const auto* e = cairo_image_surface_get_data(expected);
    const int sa = cairo_image_surface_get_stride(actual), se = cairo_image_surface_get_stride(expected),
              sd = cairo_image_surface_get_stride(diff);
    long differing = 0;
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        const auto* rowA = reinterpret_cast<const std::uint32_t*>(a + y * sa);
        const auto* rowE = reinterpret_cast<const std::uint32_t*>(e + y * se);
        auto* rowD = reinterpret_cast<std::uint32_t*>(diffData + y * sd);
        for (int x = 0; x < width; ++x) {
            int delta = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int ca = (rowA[x] >> shift) & 0xFF, ce = (rowE[x] >> shift) & 0xFF;
                delta = std::max(delta, std::abs(ca - ce));
            }
            worst = std::max(worst, delta);
            if (delta > kChannelTolerance) {
                ++differing;
                rowD[x] = 0xFFFF0000u;
            } else {
                const std::uint32_t p = rowA[x];
                const std::uint32_t grey = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 9;
                rowD[x] = 0xFF000000u | (grey << 16) | (grey << 8) | grey;
            }
        }
    }
    cairo_surface_mark_dirty(diff);
    if (differing == 0) {
        cairo_surface_destroy(diff);
        cairo_surface_destroy(expected);
        return ::testing::AssertionSuccess();
    }
    cairo_surface_write_to_png(diff, (name + "-diff.png").c_str());
    cairo_surface_destroy(diff);
    return fail(std::to_string(differing) + " pixels differ, by up to " + std::to_string(worst) +
                " levels (diff in " + name + "-diff.png)");
}

}  // namespace ovra::ui::testing
