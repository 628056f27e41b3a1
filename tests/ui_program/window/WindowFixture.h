#pragma once
// The main window over the real lighting model, whose devices, store and
// handshake partners are the model tests' doubles, drawn offscreen with the
// embedded skin. Start-up runs as the program runs it.

#include <gtest/gtest.h>

#include <memory>

#include "assets/SkinPictures.h"
#include "tests/support/ui_program/ModelFixture.h"
#include "ui_program/window/MainWindow.h"
#include "ui_program/window/WindowLayout.h"

namespace ovra::ui::testing {

class WindowFixture : public test::ModelFixture {
protected:
    // The model calls its host (this window) until it is gone.
    void TearDown() override { model.reset(); }

    // Connects the devices with these ids and starts the window on them.
    void Start(std::initializer_list<std::string> ids, int scale = 1) {
        images = std::make_unique<SkinImages>(skin::PicturePng, scale);
        window = std::make_unique<MainWindow>(*images, texts, log);
        model = std::make_unique<LightingModel>(
            LightingModelDeps{tree, links, store, objects, clock, log, notifier, *window});
        window->BindModel(*model);
        ASSERT_TRUE(model->CreateHandshakeEvents());
        model->SetStartingUp(true);
        Discover(ids);
        window->InitialImageController();
        model->SelectInitialDevice();
        window->InitialImageControllerPos();
        model->SetStartingUp(false);
    }
    void Click(int controlId) { ClickAt(Centre(controlId)); }
    void ClickAt(Point p) {
        window->PointerMoved(p.x, p.y);
        window->ButtonPressed(p.x, p.y);
        window->ButtonReleased(p.x, p.y);
    }
    static Point Centre(int controlId) {
        const Rect r = layout::FindControl(controlId)->rect;
        return {r.x + r.width / 2, r.y + r.height / 2};
    }
    cairo_surface_t* Render(int scale = 1) { return window->RenderOffscreen(scale); }

    WindowTexts texts;
    std::unique_ptr<SkinImages> images;
    std::unique_ptr<MainWindow> window;  // the model (declared in the base) goes first
};

}  // namespace ovra::ui::testing
