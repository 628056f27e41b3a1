/*
 * Computes the bounding union of two rectangles, ignoring one with a non-positive width or height;
 * for example, (0,0,10,10) and (5,5,10,10) give (0,0,15,15).
 */
#include "ui_program/controls/Geometry.h"

#include <algorithm>

namespace ovra::ui {

Rect Rect::United(const Rect& other) const {
    if (other.Empty()) return *this;
    if (Empty()) return other;
    const int left = std::min(x, other.x), top = std::min(y, other.y);
    const int right = std::max(Right(), other.Right()), bottom = std::max(Bottom(), other.Bottom());
    return {left, top, right - left, bottom - top};
}

}  // namespace ovra::ui
