/*
 * Finds a control's layout entry by id, scanning the table in drawing order.
 */
#include "ui_program/window/WindowLayout.h"

namespace ovra::ui::layout {

const ControlPlace* FindControl(int id) {
    for (const auto& place : kDrawList)
        if (place.id == id) return &place;
    return nullptr;
}

}  // namespace ovra::ui::layout
