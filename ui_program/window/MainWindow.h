#pragma once
// The main window: composes the background and the controls, turns the
// desktop's pointer events into the controls' mouse messages and the colour
// picker's drags, runs the controls' commands on the lighting model, and is
// the model's WindowHost (redraws, the microphone poll timer, placing the
// picker on a colour read back).
//
// It draws into whatever cairo context it is given: the desktop window's, or
// an offscreen image surface in tests, benchmarks and reference renders.

#include <functional>
#include <memory>

#include "platform/DebugLog.h"
#include "platform/DesktopWindow.h"
#include "platform/MainLoop.h"
#include "ui_program/controls/MouseRouter.h"
#include "ui_program/core/LightingModel.h"
#include "ui_program/window/ColourPicker.h"
#include "ui_program/window/MainWindowControls.h"

namespace ovra::ui {

class MainWindow final : public DesktopWindowClient, public ControlParent, public WindowHost {
public:
    MainWindow(SkinImages& images, const WindowTexts& texts, DebugLog& log);
    ~MainWindow() override;

    // The model is made with this window as its host, so it comes second.
    void BindModel(LightingModel& model) { model_ = &model; }
    // The desktop window and the loop; both may stay unset (offscreen).
    void Attach(DesktopWindow* window, MainLoop* loop);
    // What the close button does (the program ends its device connections
    // and its loop); without one the window only closes.
    void SetCloseHandler(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    // Start-up steps: controls' looks, then positions from the colour.
    void InitialImageController();
    void InitialImageControllerPos();
    // The service restored the default lighting: the model shows the stored
    // choice, then the controls are set up and placed again from it.
    void OnDefaultsRestored();

    // Draws `area` of the window; a composition asked for while one runs is
    // ignored.
    void Compose(cairo_t* cr, const Rect& area);
    // Renders the whole window into a new image surface at `scale`.
    cairo_surface_t* RenderOffscreen(int scale);

    // DesktopWindowClient
    void Paint(cairo_t* cr, int x, int y, int width, int height) override;
    void PointerMoved(int x, int y) override;
    void ButtonPressed(int x, int y) override;
    void ButtonReleased(int x, int y) override;
    void PointerLeft() override;
    void CloseRequested() override;

    // ControlParent
    void RedrawControl(const ImageWnd& control) override;
    void ControlClicked(int controlId) override;
    bool TrackMouse(ImageWnd& control) override;

    // WindowHost
    void RequestRedraw() override;
    void StartMicPollTimer(std::chrono::milliseconds period) override;
    void StopMicPollTimer() override;
    std::optional<PickerPlacement> PlaceColourPicker(const Colour& colour) override;

    // The hover time passed (the loop's timer, or a test).
    void HoverTimeElapsed() { router_.HoverTimeElapsed(); }

    // Observation for tests and the program's diagnostics.
    const ColourPicker& Picker() const { return picker_; }
    const MainWindowControls& Controls() const { return controls_; }
    const Rect& Damage() const { return damage_; }
    void ClearDamage() { damage_ = {}; }
    bool MicPollTimerRunning() const { return micPollRunning_; }

private:
    void Refresh();  // state -> controls, and a redraw of everything
    void Invalidate(const Rect& area);
    void ColourTab(ActiveBar bar);
    DragPermission Permission() const;
    ShownDevices Devices() const;

    SkinImages& images_;
    DebugLog& log_;
    LightingModel* model_ = nullptr;
    DesktopWindow* window_ = nullptr;
    MainLoop* loop_ = nullptr;
    std::function<void()> onClose_;
    MouseRouter router_;
    MainWindowControls controls_;
    ColourPicker picker_;
    SkinImageRef background_;
    bool composing_ = false;
    bool hoverTimerPending_ = false;
    bool micPollRunning_ = false;
    MainLoop::SourceId micPollTimer_ = 0;
    Rect damage_;
};

}  // namespace ovra::ui
