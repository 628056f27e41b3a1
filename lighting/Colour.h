#pragma once
// A colour as the user picks it and the programs pass it around: red, green
// and blue on the 0..255 scale, kept as real numbers. Whoever needs whole
// numbers rounds them its own way (the devices round half up, the store
// truncates).

namespace ovra {

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const Colour&) const = default;
};

}  // namespace ovra
