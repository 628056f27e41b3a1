/*
 * Decodes one UTF-8 sequence strictly, returning the code point and advancing the position only
 * when the whole sequence is valid.
 */
#include "platform/Utf8.h"

namespace ovra {

bool NextCodePoint(std::string_view text, std::size_t* at, char32_t* cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        *cp = lead;
        *at += 1;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return false;
    }
    // Cannot underflow because at must lie inside text; a sequence cut off by the end of text
    // fails.
    if (length > text.size() - *at) return false;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(*at + i);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by length: C0 80 decodes to 0, below 0x80, and is refused as over-long.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *cp = value;
    *at += length;
    return true;
}

}  // namespace ovra
