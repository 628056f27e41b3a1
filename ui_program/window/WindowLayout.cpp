#include "ui_program/window/WindowLayout.h"

namespace ovra::ui::layout {

const ControlSpec* FindSpec(int id) {
    for (const auto& spec : kDrawList)
        if (spec.id == id) return &spec;
    return nullptr;
}

}  // namespace ovra::ui::layout
