/*
 * Decodes PNG bytes from a caller-supplied source into cairo image surfaces and caches one shared
 * SkinImage per id, keeping failures too. Each SkinImage owns its surface plus a pattern over it.
 * It reports its size divided by the decode scale and stretches onto any target rectangle.
 */
#include "ui_program/controls/SkinImages.h"

#include <cstring>

namespace ovra::ui {
namespace {

struct PngReader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

cairo_status_t ReadPngBytes(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // The check compares the remaining bytes with the length, so it cannot overflow while offset
    // stays within the size. A short read fails the whole decode.
    if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

cairo_surface_t* DecodePng(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    PngReader reader{bytes};
    // cairo copies the pixels into a surface of its own: nothing points back
    // into `bytes` once this returns.
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPngBytes, &reader);
    // On failure cairo still hands back an error surface, and that surface is destroyed here.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

SkinImage::SkinImage(cairo_surface_t* surface, int scale)
    : surface_(surface),
      pattern_(cairo_pattern_create_for_surface(surface)),
      scale_(scale),
      width_(cairo_image_surface_get_width(surface) / scale),
      height_(cairo_image_surface_get_height(surface) / scale) {}

SkinImage::~SkinImage() {
    cairo_pattern_destroy(pattern_);
    cairo_surface_destroy(surface_);
}

void SkinImage::Draw(cairo_t* cr, double x, double y, double width, double height) const {
    if (width <= 0 || height <= 0) return;
    // Pattern space is the surface's pixels: map the target rectangle onto it.
    cairo_matrix_t matrix;
    // Maps user space to surface pixels. For example, a 200-pixel-wide surface drawn 100 wide
    // scales by 2, so user x+10 reads pattern pixel 20.
    cairo_matrix_init_scale(&matrix, cairo_image_surface_get_width(surface_) / width,
                            cairo_image_surface_get_height(surface_) / height);
    cairo_matrix_translate(&matrix, -x, -y);
    cairo_pattern_set_matrix(pattern_, &matrix);
    cairo_set_source(cr, pattern_);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
}

// Any scale below 2 becomes 1 and any above 2 becomes 2; for example, 3 gives 2.
SkinImages::SkinImages(PngSource source, int scale) : source_(std::move(source)), scale_(scale < 2 ? 1 : 2) {}

SkinImageRef SkinImages::Decode(int id, int scale) {
    cairo_surface_t* surface = DecodePng(source_(id, scale));
    if (!surface) return nullptr;
    ++decodes_;
    return std::make_shared<const SkinImage>(surface, scale);
}

std::vector<int> SkinImages::LoadedIds() const {
    std::vector<int> ids;
    for (const auto& [id, image] : cache_)
        if (image) ids.push_back(id);
    return ids;
}

SkinImageRef SkinImages::Load(int id) {
    // Id 0 returns null without touching the cache or the source.
    if (id == 0) return nullptr;
    if (const auto found = cache_.find(id); found != cache_.end()) return found->second;
    SkinImageRef image = Decode(id, scale_);
    // A 1x fallback is decoded with scale 1, so its reported size equals its pixel size.
    if (!image && scale_ != 1) image = Decode(id, 1);
    cache_.emplace(id, image);
    return image;
}

}  // namespace ovra::ui
