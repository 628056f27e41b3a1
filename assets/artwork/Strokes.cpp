/*
 * Draws and measures text in a fixed set of stroked capitals, each a list of polylines on a grid 4
 * units across and 6 down, scaled so 6 units equal the style's cellHeight. Advance is the single
 * source of spacing: StrokeTextWidth sums it and DrawStrokeText moves its pen by it, so a measured
 * width matches what is drawn. Lookup is by exact character, so lowercase and other signs draw
 * nothing and take no space; only the space has a width without a letter.
 */
#include "assets/artwork/Strokes.h"

#include <initializer_list>
#include <vector>

namespace ovra::artwork {
namespace {

struct GridPoint {
    double x, y;  // 0..4 across, 0 (cap line) .. 6 (baseline)
};
using Stroke = std::vector<GridPoint>;

struct Letter {
    char ch;
    // 'I' has width 0, so its advance is just the stroke weight plus tracking.
    double width;  // in grid units
    std::vector<Stroke> strokes;
};

// Chamfered corners instead of curves: the look of the product title.
const std::vector<Letter>& Letters() {
    // Built once on the first call and kept for the rest of the program.
    static const std::vector<Letter> letters = {
        {'A', 4, {{{0, 6}, {0, 1.5}, {1.5, 0}, {2.5, 0}, {4, 1.5}, {4, 6}}, {{0, 3.6}, {4, 3.6}}}},
        {'C', 4, {{{4, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {4, 6}}}},
        {'D', 4, {{{0, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {0, 6}, {0, 0}}}},
        {'E', 3.6, {{{3.6, 0}, {0, 0}, {0, 6}, {3.6, 6}}, {{0, 3}, {2.8, 3}}}},
        {'F', 3.6, {{{3.6, 0}, {0, 0}, {0, 6}}, {{0, 3}, {2.8, 3}}}},
        {'G', 4, {{{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 3.2}, {2.2, 3.2}}}},
        {'H', 4, {{{0, 0}, {0, 6}}, {{4, 0}, {4, 6}}, {{0, 3}, {4, 3}}}},
        {'I', 0, {{{0, 0}, {0, 6}}}},
        {'K', 4, {{{0, 0}, {0, 6}}, {{4, 0}, {0.4, 3.4}}, {{1.5, 2.4}, {4, 6}}}},
        {'L', 3.4, {{{0, 0}, {0, 6}, {3.4, 6}}}},
        {'M', 4.4, {{{0, 6}, {0, 0}, {2.2, 3}, {4.4, 0}, {4.4, 6}}}},
        {'N', 4, {{{0, 6}, {0, 0}, {4, 6}, {4, 0}}}},
        {'O', 4, {{{1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}, {1, 0}}}},
        {'P', 4, {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}}},
        {'R', 4, {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}, {{2, 3}, {4, 6}}}},
        {'S', 4, {{{4, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 3}, {3, 3}, {4, 4}, {4, 5}, {3, 6}, {0, 6}}}},
        {'T', 4, {{{0, 0}, {4, 0}}, {{2, 0}, {2, 6}}}},
        {'U', 4, {{{0, 0}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 0}}}},
        {'V', 4, {{{0, 0}, {2, 6}, {4, 0}}}},
        {'W', 5, {{{0, 0}, {1.2, 6}, {2.5, 2.4}, {3.8, 6}, {5, 0}}}},
        {'X', 4, {{{0, 0}, {4, 6}}, {{4, 0}, {0, 6}}}},
        {'Y', 4, {{{0, 0}, {2, 3}, {4, 0}}, {{2, 3}, {2, 6}}}},
    };
    return letters;
}

constexpr double kSpaceWidth = 2.0;

const Letter* FindLetter(char ch) {
    for (const auto& letter : Letters())
        if (letter.ch == ch) return &letter;
    return nullptr;
}

// With cellHeight 8, weight 1.5 and tracking 0.3 the unit is 1.33, so 'O' advances 5.33 + 1.5 +
// 2.4 = 9.23.
double Advance(char ch, const StrokeStyle& style) {
    const double unit = style.cellHeight / 6.0;
    if (ch == ' ') return kSpaceWidth * unit + style.tracking * style.cellHeight;
    const Letter* letter = FindLetter(ch);
    if (!letter) return 0;
    return letter->width * unit + style.weight + style.tracking * style.cellHeight;
}

}  // namespace

double StrokeTextWidth(std::string_view text, const StrokeStyle& style) {
    double width = 0;
    for (char ch : text) width += Advance(ch, style);
    // The last letter's tracking is dropped: "ON" in that style gives 9.23 + 9.23 - 2.4 = 16.07.
    return width > 0 ? width - style.tracking * style.cellHeight : 0;
}

void DrawStrokeText(cairo_t* cr, std::string_view text, double x, double y, const StrokeStyle& style) {
    const double unit = style.cellHeight / 6.0;
    const double top = y - style.cellHeight;
    // Saving keeps the width, join and cap set here from reaching the caller's later drawing.
    cairo_save(cr);
    cairo_set_line_width(cr, style.weight);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    // Strokes are centred on the path, so starting half a weight in puts the left stroke edge at
    // x; the weight added in Advance covers both halves.
    double pen = x + style.weight / 2;
    for (char ch : text) {
        if (const Letter* letter = FindLetter(ch)) {
            for (const Stroke& stroke : letter->strokes) {
                bool first = true;
                for (const GridPoint& p : stroke) {
                    const double px = pen + p.x * unit;
                    const double py = top + p.y * unit;
                    if (first)
                        cairo_move_to(cr, px, py);
                    else
                        cairo_line_to(cr, px, py);
                    first = false;
                }
            }
            // One stroke per letter, after all of its polylines are in the path.
            cairo_stroke(cr);
        }
        pen += Advance(ch, style);
    }
    cairo_restore(cr);
}

}  // namespace ovra::artwork
