#pragma once
// A small fixture for the control tests: solid-colour pictures made on the
// spot, a parent that records what the controls ask of it, and an offscreen
// surface to draw on and read pixels from.

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui_program/controls/ImageWnd.h"
#include "ui_program/controls/SkinImages.h"

namespace ovra::ui::testing {

// PNG bytes of a `width` x `height` picture filled with `argb`.
inline std::vector<std::uint8_t> SolidPng(int width, int height, std::uint32_t argb) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

// Pictures by id, at 1x only unless given at 2x too.
struct PictureSet {
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> pngs;

    void Add(int id, std::uint32_t argb, int width = 10, int height = 10, int scale = 1) {
        pngs[{id, scale}] = SolidPng(width * scale, height * scale, argb);
    }
    PngSource Source() {
        return [this](int id, int scale) -> std::span<const std::uint8_t> {
            const auto found = pngs.find({id, scale});
            if (found == pngs.end()) return {};
            return found->second;
        };
    }
};

class RecordingParent : public ControlParent {
public:
    void RedrawControl(const ImageWnd& control) override { redraws.push_back(control.Id()); }
    void ControlClicked(int controlId) override { clicks.push_back(controlId); }
    bool TrackMouse(ImageWnd& control) override {
        trackRequests.push_back(control.Id());
        return grantTracking;
    }

    std::vector<int> redraws;
    std::vector<int> clicks;
    std::vector<int> trackRequests;
    bool grantTracking = true;
};

// An offscreen ARGB surface.
class Canvas {
public:
    Canvas(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr_(cairo_create(surface_)) {}
    ~Canvas() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* Context() { return cr_; }
    // Premultiplied 0xAARRGGBB of one pixel.
    std::uint32_t Pixel(int x, int y) {
        cairo_surface_flush(surface_);
        const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }
    bool AnyPainted() {
        cairo_surface_flush(surface_);
        const int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (Pixel(x, y) != 0) return true;
        return false;
    }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

}  // namespace ovra::ui::testing
