#pragma once
// Every picture of the skin: its id (the window addresses pictures by these
// numbers), its size in logical pixels and how to draw it. A drawing works in
// logical pixels; the caller scales the context for 2x output.

#include <cairo.h>

#include <vector>

namespace ovra::artwork {

struct Picture {
    int id;
    int width;
    int height;
    void (*draw)(cairo_t* cr);
};

void AddWindowPictures(std::vector<Picture>& pictures);   // background, logo, overlays
void AddControlPictures(std::vector<Picture>& pictures);  // buttons, boxes, radios, switch
void AddPickerPictures(std::vector<Picture>& pictures);   // hue ring, bars, thumbs, scales

// All pictures, ordered by id.
std::vector<Picture> AllPictures();

// The launcher icon, drawn into a square of `size` logical pixels.
void DrawAppIcon(cairo_t* cr, double size);

}  // namespace ovra::artwork
