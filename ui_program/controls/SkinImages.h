#pragma once
// The skin's pictures, decoded once from their PNG bytes into surfaces that
// this store owns. A control asks for a picture by id and keeps a shared
// handle; nothing refers to the PNG bytes after decoding, so a picture stays
// valid whatever happens to the bytes it came from.
//
// Pictures are decoded at the window's scale (2 on a high-density screen) and
// still report their size in window pixels.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace ovra::ui {

class SkinImage {
public:
    SkinImage(cairo_surface_t* surface, int scale);  // takes ownership
    ~SkinImage();
    SkinImage(const SkinImage&) = delete;
    SkinImage& operator=(const SkinImage&) = delete;

    cairo_surface_t* Surface() const { return surface_; }
    int Width() const { return width_; }    // window pixels
    int Height() const { return height_; }  // window pixels
    int Scale() const { return scale_; }

    // Draws the picture stretched to (x, y, width, height).
    void Draw(cairo_t* cr, double x, double y, double width, double height) const;

private:
    cairo_surface_t* surface_;
    cairo_pattern_t* pattern_;
    int scale_;
    int width_;
    int height_;
};

using SkinImageRef = std::shared_ptr<const SkinImage>;

// Where PNG bytes come from: (id, scale) -> bytes, empty when there are none.
using PngSource = std::function<std::span<const std::uint8_t>(int id, int scale)>;

class SkinImages {
public:
    SkinImages(PngSource source, int scale);

    // The picture with `id`, decoded on first use; null for id 0, an unknown
    // id, empty bytes or bytes that do not decode. A picture missing at the
    // window's scale falls back to its 1x drawing.
    SkinImageRef Load(int id);

    int Scale() const { return scale_; }
    int DecodeCount() const { return decodes_; }
    // The ids asked for so far that gave a picture.
    std::vector<int> LoadedIds() const;

private:
    SkinImageRef Decode(int id, int scale);

    PngSource source_;
    int scale_;
    int decodes_ = 0;
    std::map<int, SkinImageRef> cache_;  // null entries remember failures
};

// Decodes PNG bytes into a new image surface; null when they do not decode.
cairo_surface_t* DecodePng(std::span<const std::uint8_t> bytes);

}  // namespace ovra::ui
