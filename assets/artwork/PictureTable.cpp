/*
 * Collects the window, control and picker pictures into one list and sorts it by ascending id,
 * because each group appends its entries in its own order.
 */
#include <algorithm>

#include "assets/artwork/Pictures.h"

namespace ovra::artwork {

std::vector<Picture> AllPictures() {
    std::vector<Picture> pictures;
    AddWindowPictures(pictures);
    AddControlPictures(pictures);
    AddPickerPictures(pictures);
    std::sort(pictures.begin(), pictures.end(), [](const Picture& a, const Picture& b) { return a.id < b.id; });
    return pictures;
}

}  // namespace ovra::artwork
