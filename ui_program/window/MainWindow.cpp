/*
 * Ties the desktop window, the loop, the controls, the picker and the lighting model together.
 * Pointer events go first to the picker, which may push a new colour to the model, and then to the
 * mouse router that drives the controls. A control's click comes back through ControlClicked, runs
 * on the model and ends in Refresh, which copies the model's state into the controls and
 * invalidates the whole window. Model, desktop window and loop are all optional, and each use
 * checks for them.
 */
#include "ui_program/window/MainWindow.h"

#include "ui_program/window/WindowLayout.h"

namespace ovra::ui {

using namespace layout;

namespace {
// The hover time the controls ask for: hover shows as soon as the pointer
// rests on a control.
constexpr std::chrono::milliseconds kHoverTime{1};
constexpr Rect kWholeWindow{0, 0, kWindowSize.width, kWindowSize.height};
}  // namespace

MainWindow::MainWindow(SkinImages& images, const WindowTexts& texts, DebugLog& log)
    : images_(images),
      log_(log),
      router_([this] {
          // The router asks for a hover timer. Only one is queued at a time, and none is queued
          // without a loop, so hover then arrives only through HoverTimeElapsed.
          if (!loop_ || hoverTimerPending_) return;
          hoverTimerPending_ = true;
          loop_->AddTimer(kHoverTime, [this] {
              hoverTimerPending_ = false;
              router_.HoverTimeElapsed();
              return false;
          });
      }),
      controls_(*this, images, texts),
      background_(images.Load(kBackgroundPicture)) {
    // The router gets the controls in draw order, the same list that Compose walks.
    router_.SetControls(controls_.DrawList());
}

// The loop's timers go with the loop (it outlives nothing that it calls).
MainWindow::~MainWindow() = default;

void MainWindow::Attach(DesktopWindow* window, MainLoop* loop) {
    window_ = window;
    loop_ = loop;
}

void MainWindow::InitialImageController() {
    log_.Write("\nInitialImageController\n");
    controls_.SetUp();
    Refresh();
}

void MainWindow::InitialImageControllerPos() {
    log_.Write("\nInitialImageControllerPos\n");
    // Every control goes back to its layout position, which undoes the MoveTo calls Apply made for
    // the thumbs and the picker; the Refresh below moves those again from the picker's state.
    for (const ControlPlace& place : kDrawList) controls_.Find(place.id).MoveTo({place.rect.x, place.rect.y});
    if (model_) {
        const Colour colour = model_->State().colour;
        picker_.PlacePickerAtHue();
        // Only the thumb of the colour's own bar moves; which bar is shown stays as the model's
        // state says.
        picker_.PlaceThumbFromColour(colour);
        log_.Write(picker::IsGrey(colour) ? "\nInitialImageControllerPos - Lightness\n"
                                          : "\nInitialImageControllerPos - ColorValue\n");
    }
    Refresh();
}

void MainWindow::OnDefaultsRestored() {
    if (!model_) return;
    model_->OnDefaultsRestored();
    InitialImageController();
    InitialImageControllerPos();
}

void MainWindow::Compose(cairo_t* cr, const Rect& area) {
    // A Compose reached from inside a running one returns at once instead of drawing into the same
    // context again.
    if (composing_) return;
    composing_ = true;
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_clip(cr);
    // Every pixel of the area is replaced, alpha included.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (background_)
        background_->Draw(cr, 0, 0, kWindowSize.width, kWindowSize.height);
    else {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_paint(cr);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (ImageWnd* control : controls_.DrawList()) {
        // A control that is hidden or outside the area is still passed to Skipped, in draw order.
        if (control->Visible() && control->WindowRect().Intersects(area))
            control->Draw(cr);
        else
            control->Skipped(cr);
    }
    cairo_restore(cr);
    composing_ = false;
}

cairo_surface_t* MainWindow::RenderOffscreen(int scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWindowSize.width * scale,
                                                          kWindowSize.height * scale);
    // With the device scale, drawing keeps using the window's own coordinates; scale 2 gives a
    // surface twice as large in each direction with the same layout.
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    Compose(cr, kWholeWindow);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

void MainWindow::Paint(cairo_t* cr, int x, int y, int width, int height) { Compose(cr, {x, y, width, height}); }

void MainWindow::Invalidate(const Rect& area) {
    // Damage builds up until ClearDamage, so tests see the union of everything invalidated since
    // then.
    damage_ = damage_.United(area);
    if (window_) window_->Invalidate(area.x, area.y, area.width, area.height);
}

void MainWindow::Refresh() {
    if (model_) controls_.Apply(model_->State(), picker_, Devices());
    Invalidate(kWholeWindow);
}

ShownDevices MainWindow::Devices() const {
    ShownDevices devices;
    if (model_)
        devices.strobingRainbow =
            model_->Connected(DeviceFamily::TV520) && model_->State().selected == SelectedDevice::Headset;
    return devices;
}

DragPermission MainWindow::Permission() const {
    DragPermission permission;
    // Without a model, the defaults allow the hue and value drags but not the lightness drag.
    if (!model_) return permission;
    const WindowState& state = model_->State();
    permission.switchOn = state.offOnButton == 1;
    permission.colourCycleChosen = state.choice == EffectChoice::ColourCycle;
    permission.specialEffectsChecked = state.specialEffectsChecked;
    permission.singleColourHeadset =
        state.selected == SelectedDevice::Headset && model_->Connected(DeviceFamily::Gen2Entry);
    permission.activeBar = state.activeBar;
    return permission;
}

// --- pointer ---

void MainWindow::PointerMoved(int x, int y) {
    if (picker_.Move({x, y})) {
        // A drag step sends the new colour to the model before the controls are refreshed from the
        // model's state.
        if (model_) model_->SetColour(picker_.CurrentColour());
        Refresh();
    }
    router_.PointerMoved({x, y});
}

void MainWindow::ButtonPressed(int x, int y) {
    const PickerDrag drag = picker_.Press({x, y}, Permission());
    // The picker's Press has already run. A press that a control or the picker takes ends here,
    // and only a press on the bare surface moves the window.
    if (router_.ButtonPressed({x, y}) || drag != PickerDrag::None) return;
    // The surface itself: the desktop moves the window while the button is
    // down. No release reaches us afterwards, so the release handling runs
    // now, as it would at the end of the move.
    if (window_) window_->BeginMoveDrag(x, y);
    ButtonReleased(x, y);
}

void MainWindow::ButtonReleased(int x, int y) {
    picker_.Release();
    router_.ButtonReleased({x, y});
}

void MainWindow::PointerLeft() { router_.PointerLeftWindow(); }

void MainWindow::CloseRequested() { ControlClicked(kClose); }

// --- controls ---

void MainWindow::RedrawControl(const ImageWnd& control) { Invalidate(control.WindowRect()); }

bool MainWindow::TrackMouse(ImageWnd& control) { return router_.Track(control); }

void MainWindow::ColourTab(ActiveBar bar) {
    if (!model_) return;
    const ActiveBar current = model_->State().activeBar;
    const bool changed = bar == ActiveBar::ColourValue ? picker_.SelectColourValueBar(current)
                                                      : picker_.SelectLightnessBar(current);
    // A click on the tab that is already active does nothing, not even a log line.
    if (!changed) return;
    log_.Write(bar == ActiveBar::ColourValue ? "\nOnBnClickedBtnTuningbarColorvalue!!\n"
                                            : "\nOnBnClickedBtnTuningbarLightness!!\n");
    // The colour goes to the model before the bar change, so the model already holds the new bar's
    // colour when it switches.
    model_->SetColour(picker_.CurrentColour());
    model_->OnColourBar(bar);
    Refresh();
}

void MainWindow::ControlClicked(int controlId) {
    if (controlId == kClose) {
        if (onClose_)
            onClose_();
        else if (window_)
            window_->Close();
        return;
    }
    if (controlId == kMinimise) {
        if (window_) window_->Minimise();
        return;
    }
    // Close and minimise work without a model; every other control needs one.
    if (!model_) return;
    LightingModel& model = *model_;
    switch (controlId) {
        case kApply: model.OnApply(); break;
        case kSwitch: model.OnSwitchButton(); break;
        case kStatic: model.OnEffectChoice(EffectChoice::Static); break;
        case kBreathing: model.OnEffectChoice(EffectChoice::Breathing); break;
        case kStrobing: model.OnEffectChoice(EffectChoice::Strobing); break;
        case kColourCycle: model.OnEffectChoice(EffectChoice::ColourCycle); break;
        case kMusic: model.OnEffectChoice(EffectChoice::Music); break;
        case kRainbow: model.OnEffectChoice(EffectChoice::Rainbow); break;
        case kSpecialEffects: model.OnSpecialEffectsBox(); break;
        case kSync: model.OnSyncBox(); break;
        case kHeadset: model.OnHeadsetButton(); break;
        case kMic: model.OnMicButton(); break;
        case kValueBar: ColourTab(ActiveBar::ColourValue); break;
        case kLightnessBar: ColourTab(ActiveBar::Lightness); break;
        default: break;
    }
    // Every click, whether its id is known or not, ends in a full refresh.
    Refresh();
}

// --- WindowHost ---

void MainWindow::RequestRedraw() { Refresh(); }

void MainWindow::StartMicPollTimer(std::chrono::milliseconds period) {
    StopMicPollTimer();
    // The flag is set even without a loop, so tests can see that the timer was asked for even
    // though none runs.
    micPollRunning_ = true;
    if (!loop_) return;
    micPollTimer_ = loop_->AddTimer(period, [this] {
        if (model_) model_->OnMicPollTimer();
        return true;
    });
}

void MainWindow::StopMicPollTimer() {
    micPollRunning_ = false;
    if (loop_ && micPollTimer_ != 0) loop_->Remove(micPollTimer_);
    micPollTimer_ = 0;
}

std::optional<WindowHost::PickerPlacement> MainWindow::PlaceColourPicker(const Colour& colour) {
    const ActiveBar bar = picker_.PlaceFromColour(colour);
    // The model gets back both the bar and the colour, which PlaceFromColour quantises to the
    // lightness thumb for a grey.
    return PickerPlacement{bar, picker_.CurrentColour()};
}

}  // namespace ovra::ui
