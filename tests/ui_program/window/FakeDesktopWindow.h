/*
 * The fake desktop window keeps each move-drag start point and counts minimise, restore and close
 * calls; it ignores every other request. It reports scale 1 and compositing on. Minimised() stays
 * true after any minimise, even one followed by a restore.
 */
#pragma once
// A desktop window that records what the program asks of it.

#include <vector>

#include "platform/DesktopWindow.h"
#include "ui_program/controls/Geometry.h"

namespace ovra::ui::testing {

class FakeDesktopWindow final : public DesktopWindow {
public:
    void SetTitle(const std::string&) override {}
    void SetIconPng(const unsigned char*, std::size_t) override {}
    void Show() override {}
    void Invalidate(int, int, int, int) override {}
    void InvalidateAll() override {}
    void BeginMoveDrag(int x, int y) override { drags.push_back({x, y}); }
    void Minimise() override { ++minimises; }
    void Restore() override { ++restores; }
    bool Minimised() const override { return minimises > 0; }
    void Close() override { ++closes; }
    int Scale() const override { return 1; }
    bool Composited() const override { return true; }
    std::vector<Point> drags;
    int minimises = 0, closes = 0, restores = 0;
};

}  // namespace ovra::ui::testing
