// Cost of composing the main window, with baselines measured in the same run:
//   - a full composition with the pictures decoded once (as the window does)
//     vs decoding every picture it shows for each composition (the naive way);
//   - a hover (the hovered control's rectangle recomposed) vs a full
//     composition;
//   - hover feedback from the pointer's arrival to the recomposed area;
//   - window start to the first frame: decoding the pictures, setting up the
//     controls, one full composition.
// The window shows a headset and the microphone connected, the headset
// selected, as the program does on a typical start.
#include <benchmark/benchmark.h>

#include <memory>

#include "assets/SkinPictures.h"
#include "platform/fake/FakeNamedObjects.h"
#include "platform/fake/InMemoryRegistry.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/fake/ScriptedDeviceTree.h"
#include "tests/support/ui_program/UiDoubles.h"
#include "ui_program/window/MainWindow.h"
#include "ui_program/window/WindowLayout.h"

namespace {

using namespace ovra;
using namespace ovra::ui;

// The model's world: doubles for everything outside the window.
struct World {
    ManualClock clock;
    RecordingDebugLog log;
    FakeNamedObjects objects{&clock};
    ScriptedDeviceTree tree;
    test::FakeDeviceConnections links{clock};
    InMemoryRegistry registry;
    SettingsStore store{registry};
    test::RecordingNotifier notifier;
};

class Window {
public:
    Window() : images_(skin::PicturePng, 1), window_(images_, texts_, world_.log) {
        world_.links.gen2.setting = test::ReportedSetting{229, 26, 0, 2};
        world_.links.mic.setting = test::ReportedSetting{0, 120, 255, 1};
        model_ = std::make_unique<LightingModel>(LightingModelDeps{world_.tree, world_.links, world_.store,
                                                                   world_.objects, world_.clock, world_.log,
                                                                   world_.notifier, window_});
        window_.BindModel(*model_);
        model_->CreateHandshakeEvents();
        model_->SetStartingUp(true);
        world_.tree.Add("USB\\VID_0B05&PID_1855\\5&1A2B&0&1");
        world_.tree.Add("USB\\VID_0B05&PID_1842\\5&1A2B&0&6");
        model_->DiscoverDevices();
        window_.InitialImageController();
        model_->SelectInitialDevice();
        window_.InitialImageControllerPos();
        model_->SetStartingUp(false);
    }
    ~Window() { model_.reset(); }

    MainWindow& Get() { return window_; }
    SkinImages& Images() { return images_; }

private:
    World world_;
    WindowTexts texts_;
    SkinImages images_;
    MainWindow window_;
    std::unique_ptr<LightingModel> model_;
};

// An offscreen target the size of the window.
struct Target {
    cairo_surface_t* surface;
    cairo_t* cr;
    Target()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, layout::kWindowSize.width,
                                             layout::kWindowSize.height)),
          cr(cairo_create(surface)) {}
    ~Target() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // One frame of `area`, finished as the screen would take it.
    void Compose(MainWindow& window, const Rect& area) {
        window.Compose(cr, area);
        cairo_surface_flush(surface);
    }
};

constexpr Rect kWhole{0, 0, layout::kWindowSize.width, layout::kWindowSize.height};

void BM_FullCompositionCachedPictures(benchmark::State& state) {
    Window window;
    Target target;
    for (auto _ : state) {
        target.Compose(window.Get(), kWhole);
    }
    state.counters["pictures"] = static_cast<double>(window.Images().LoadedIds().size());
}
BENCHMARK(BM_FullCompositionCachedPictures)->Unit(benchmark::kMillisecond);

// Baseline: every picture the window shows decoded again for the frame.
void BM_FullCompositionDecodingEveryPicture(benchmark::State& state) {
    Window window;
    Target target;
    const std::vector<int> ids = window.Images().LoadedIds();
    for (auto _ : state) {
        for (int id : ids) {
            cairo_surface_t* decoded = DecodePng(skin::PicturePng(id, 1));
            benchmark::DoNotOptimize(decoded);
            cairo_surface_destroy(decoded);
        }
        target.Compose(window.Get(), kWhole);
    }
    state.counters["pictures"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_FullCompositionDecodingEveryPicture)->Unit(benchmark::kMillisecond);

// A hover recomposes the hovered control's rectangle only.
void BM_HoverRecomposition(benchmark::State& state) {
    Window window;
    Target target;
    const Rect apply = layout::FindControl(layout::kApply)->rect;
    for (auto _ : state) {
        target.Compose(window.Get(), apply);
    }
}
BENCHMARK(BM_HoverRecomposition)->Unit(benchmark::kMillisecond);

// From the pointer's arrival on Apply (move, hover notice) to the damaged
// area recomposed, then away again so each round starts alike.
void BM_HoverFeedback(benchmark::State& state) {
    Window window;
    Target target;
    const Rect apply = layout::FindControl(layout::kApply)->rect;
    for (auto _ : state) {
        window.Get().ClearDamage();
        window.Get().PointerMoved(apply.x + 10, apply.y + 10);
        window.Get().HoverTimeElapsed();
        target.Compose(window.Get(), window.Get().Damage());
        state.PauseTiming();
        window.Get().PointerMoved(300, 20);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HoverFeedback)->Unit(benchmark::kMillisecond);

// Start to the first frame: the window's pictures decoded once, the model
// and the controls set up, one full composition.
void BM_StartToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        Window window;
        Target target;
        target.Compose(window.Get(), kWhole);
    }
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
