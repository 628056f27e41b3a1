#pragma once
// Window-client pixel geometry of the skinned controls.

namespace ovra::ui {

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    bool Empty() const { return width <= 0 || height <= 0; }
    bool Contains(Point p) const { return p.x >= x && p.x < Right() && p.y >= y && p.y < Bottom(); }
    bool Intersects(const Rect& other) const {
        return !Empty() && !other.Empty() && x < other.Right() && other.x < Right() && y < other.Bottom() &&
               other.y < Bottom();
    }
    // The smallest rectangle holding both; an empty side is ignored.
    Rect United(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};

// An ARGB colour as the skin's brushes name them (0xAARRGGBB).
struct Argb {
    unsigned value = 0xFF000000u;

    double Alpha() const { return ((value >> 24) & 0xFF) / 255.0; }
    double Red() const { return ((value >> 16) & 0xFF) / 255.0; }
    double Green() const { return ((value >> 8) & 0xFF) / 255.0; }
    double Blue() const { return (value & 0xFF) / 255.0; }
    bool operator==(const Argb&) const = default;
};

}  // namespace ovra::ui
