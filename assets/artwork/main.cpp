// The artwork program: draws every picture of the skin at 1x and 2x and the
// launcher icon, as PNG files in the folder it is given:
//   <id>.png, <id>@2x.png, ovra-256.png and manifest.txt (one "id width height"
//   line per picture)
// Usage: ovra_artwork <output folder>
#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "assets/artwork/Pictures.h"

namespace {

bool WritePng(const std::string& path, int width, int height, double scale,
              const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale), static_cast<int>(height * scale));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "ovra_artwork: cannot write %s: %s\n", path.c_str(), cairo_status_to_string(status));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ovra_artwork <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    // The manifest names what was drawn, for the step that embeds the files.
    std::ofstream manifest(folder + "/manifest.txt");
    for (const auto& picture : ovra::artwork::AllPictures()) {
        const std::string base = folder + "/" + std::to_string(picture.id);
        ok = WritePng(base + ".png", picture.width, picture.height, 1, picture.draw) && ok;
        ok = WritePng(base + "@2x.png", picture.width, picture.height, 2, picture.draw) && ok;
        manifest << picture.id << ' ' << picture.width << ' ' << picture.height << '\n';
    }
    ok = WritePng(folder + "/ovra-256.png", 256, 256, 1,
                  [](cairo_t* cr) { ovra::artwork::DrawAppIcon(cr, 256); }) && ok;
    manifest.close();
    if (!manifest) {
        std::fprintf(stderr, "ovra_artwork: cannot write %s/manifest.txt\n", folder.c_str());
        ok = false;
    }
    return ok ? 0 : 1;
}
