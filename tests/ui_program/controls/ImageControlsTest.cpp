// Mouse states, clicks and drawing of the image controls, routed as the
// window routes its pointer events.
#include "tests/ui_program/controls/ControlFixture.h"
#include "ui_program/controls/ImageButton.h"
#include "ui_program/controls/ImageCheckBox.h"
#include "ui_program/controls/ImagePicStatic.h"
#include "ui_program/controls/ImageShape.h"
#include "ui_program/controls/ImageStatic.h"
#include "ui_program/controls/MouseRouter.h"

namespace ovra::ui {
namespace {

using testing::Canvas;
using testing::PictureSet;
using testing::RecordingParent;

// Four different opaque colours, one per button picture, so the pixel at the button's centre tells
// which picture was drawn.
constexpr std::uint32_t kNormal = 0xFF101010, kHover = 0xFF202020, kPressed = 0xFF303030, kSelected = 0xFF404040;

// A button with id 1002 filling (10,10) to (20,20) with all four pictures; pictures, parent and
// images are declared before the button that refers to parent and to *images.
struct ButtonRig {
    PictureSet pictures;
    RecordingParent parent;
    std::unique_ptr<SkinImages> images;
    std::unique_ptr<ImageButton> button;
    int hoverTimers = 0;
    // Each time the router asks for a hover timer the count goes up; the tests fire the timer
    // themselves through HoverTimeElapsed.
    MouseRouter router{[this] { ++hoverTimers; }};

    ButtonRig() {
        pictures.Add(1, kNormal);
        pictures.Add(2, kHover);
        pictures.Add(3, kPressed);
        pictures.Add(4, kSelected);
        // Source captures the picture set by pointer, so pictures must outlive images, which it
        // does as the earlier member.
        images = std::make_unique<SkinImages>(pictures.Source(), 1);
        button = std::make_unique<ImageButton>(1002, Rect{10, 10, 10, 10}, parent, *images);
        button->SetButtonImageIds(1, 2, 3, 4);
        button->LoadImages();
        // The router sends pointer events only to the controls listed here.
        router.SetControls({button.get()});
    }
    // Draws onto a fresh 30x30 canvas and samples (15,15), the middle of the button's rectangle.
    std::uint32_t Drawn() {
        Canvas canvas(30, 30);
        button->Draw(canvas.Context());
        return canvas.Pixel(15, 15);
    }
};

// Forwards TrackMouse to the router as the window does, while still recording the request; router
// must be set before the first pointer event.
class RoutingParent : public RecordingParent {
public:
    MouseRouter* router = nullptr;
    bool TrackMouse(ImageWnd& control) override {
        RecordingParent::TrackMouse(control);
        return router->Track(control);
    }
};

// Only the normal, hover and pressed pictures exist here; the selected id is 0.
TEST(ImageButton, ShowsHoverPressedAndNormalAsThePointerDoes) {
    PictureSet pictures;
    pictures.Add(1, kNormal);
    pictures.Add(2, kHover);
    pictures.Add(3, kPressed);
    SkinImages images(pictures.Source(), 1);
    RoutingParent parent;
    int hoverTimers = 0;
    MouseRouter router([&] { ++hoverTimers; });
    parent.router = &router;
    ImageButton button(1002, {10, 10, 10, 10}, parent, images);
    button.SetButtonImageIds(1, 2, 3, 0);
    button.LoadImages();
    router.SetControls({&button});
    auto shown = [&] {
        Canvas canvas(30, 30);
        button.Draw(canvas.Context());
        return canvas.Pixel(15, 15);
    };

    EXPECT_EQ(shown(), kNormal);
    // Both moves fall inside the button, so they count as a single entry.
    router.PointerMoved({12, 12});
    router.PointerMoved({13, 13});
    EXPECT_EQ(parent.trackRequests, std::vector<int>{1002}) << "tracking is asked for once per entry";
    EXPECT_EQ(hoverTimers, 1);
    EXPECT_EQ(shown(), kNormal) << "hover shows only after the hover time";
    router.HoverTimeElapsed();
    EXPECT_EQ(shown(), kHover);
    router.ButtonPressed({13, 13});
    EXPECT_EQ(shown(), kPressed);
    // (14,14) is still inside, so the release is a click and the button returns to the normal
    // picture.
    router.ButtonReleased({14, 14});
    EXPECT_EQ(shown(), kNormal) << "released inside: normal, not hover";
    EXPECT_EQ(parent.clicks, std::vector<int>{1002});
    router.HoverTimeElapsed();
    EXPECT_EQ(shown(), kNormal) << "the hover notice is one-shot";
    // The three redraws are for hover, pressed and normal; the moves and the late hover notice
    // change no picture.
    EXPECT_EQ(parent.redraws, (std::vector<int>{1002, 1002, 1002})) << "one redraw per change of picture";

    // (25,25) lies outside 10 to 20, so the button stops tracking.
    router.PointerMoved({25, 25});  // leaves
    EXPECT_FALSE(button.Tracking());
    router.PointerMoved({15, 15});  // enters again: hover once more
    router.HoverTimeElapsed();
    EXPECT_EQ(shown(), kHover);
    EXPECT_EQ(parent.trackRequests.size(), 2u);
    // Leaving the window drops the hover picture without any move over the button.
    router.PointerLeftWindow();
    EXPECT_EQ(shown(), kNormal);
}

// Each case clears the clicks first; only a press and a release both inside 10 to 20 give a click,
// and the picture is normal after every case.
TEST(ImageButton, ClicksOnlyWhenPressedAndReleasedInside) {
    ButtonRig rig;
    struct Case {
        Point press, release;
        bool click;
    } const cases[] = {
        {{12, 12}, {18, 18}, true},
        {{12, 12}, {25, 12}, false},  // dragged off before release
        {{25, 12}, {12, 12}, false},  // pressed outside
    };
    for (const auto& c : cases) {
        rig.parent.clicks.clear();
        rig.router.ButtonPressed(c.press);
        rig.router.ButtonReleased(c.release);
        EXPECT_EQ(rig.parent.clicks.size(), c.click ? 1u : 0u) << c.press.x << "->" << c.release.x;
        EXPECT_EQ(rig.Drawn(), kNormal);
    }
}

// Pressing and releasing inside would otherwise show pressed and then normal; with the button
// selected the selected picture is drawn throughout.
TEST(ImageButton, SelectedPictureWinsWhateverTheMouseDoes) {
    ButtonRig rig;
    rig.button->SetSelected(true);
    EXPECT_EQ(rig.Drawn(), kSelected);
    rig.router.ButtonPressed({12, 12});
    EXPECT_EQ(rig.Drawn(), kSelected);
    rig.router.ButtonReleased({12, 12});
    EXPECT_EQ(rig.Drawn(), kSelected);
}

// With every id 0 no picture is loaded, so drawing leaves the canvas transparent while the press
// and release are still reported as a click.
TEST(ImageButton, WithoutPicturesDrawsNothingButStillClicks) {
    ButtonRig rig;
    rig.button->ReleaseImages();
    rig.button->SetButtonImageIds(0, 0, 0, 0);
    rig.button->LoadImages();
    Canvas canvas(30, 30);
    rig.button->Draw(canvas.Context());
    EXPECT_FALSE(canvas.AnyPainted());
    rig.router.ButtonPressed({12, 12});
    rig.router.ButtonReleased({12, 12});
    EXPECT_EQ(rig.parent.clicks, std::vector<int>{1002});
}

// The overlay covers the whole 30x30 area and is listed after the button, yet ControlAt still
// finds the button, so the passive picture takes no hits; a disabled or hidden button makes
// ButtonPressed return false and no click is recorded.
TEST(MouseRouter, DisabledHiddenAndPassiveControlsLeaveThePressToTheWindow) {
    ButtonRig rig;
    ImagePicStatic overlay(1035, {0, 0, 30, 30}, rig.parent, *rig.images);  // drawn on top, passive
    rig.router.SetControls({rig.button.get(), &overlay});
    EXPECT_EQ(rig.router.ControlAt({12, 12}), rig.button.get());
    rig.button->SetEnabled(false);
    EXPECT_FALSE(rig.router.ButtonPressed({12, 12}));
    rig.button->SetEnabled(true);
    rig.button->SetVisible(false);
    EXPECT_FALSE(rig.router.ButtonPressed({12, 12}));
    EXPECT_TRUE(rig.parent.clicks.empty());
}

TEST(ImageCheckBox, TwoClicksGiveTwoNotices) {
    PictureSet pictures;
    pictures.Add(162, kNormal);
    SkinImages images(pictures.Source(), 1);
    RecordingParent parent;
    // No hover timer callback is given; the test only presses and releases.
    MouseRouter router(nullptr);
    ImageCheckBox box(1033, {0, 0, 20, 20}, parent, images);
    // Only picture 162 exists in the set; the test checks the clicks, not the drawing.
    box.SetImageIds(162, 161, 161);
    box.LoadImages();
    router.SetControls({&box});
    // Two press and release pairs at (5,5), each expected to give one click notice.
    for (int i = 0; i < 2; ++i) {
        router.ButtonPressed({5, 5});
        router.ButtonReleased({5, 5});
    }
    EXPECT_EQ(parent.clicks, (std::vector<int>{1033, 1033}));
}

// The disc spans (2,2) to (21,21), so (11,11) is its middle and row 12 crosses its left edge near
// x 2.
TEST(ImageShape, EllipseIsAFilledDiscWithAOnePixelOutline) {
    PictureSet none;
    SkinImages images(none.Source(), 1);
    RecordingParent parent;
    ImageShape disc(1007, {2, 2, 19, 19}, ShapeKind::Ellipse, parent, images);
    Canvas canvas(24, 24);
    disc.Draw(canvas.Context());
    // With neither fill nor outline set, Draw paints no pixel.
    EXPECT_FALSE(canvas.AnyPainted()) << "no brush yet: nothing drawn";
    disc.SetFill({0xFFFF0000});
    disc.SetOutline({0xFFFFFFFF});
    disc.Draw(canvas.Context());
    EXPECT_EQ(canvas.Pixel(11, 11), 0xFFFF0000u) << "centre";
    // Across the left edge on the middle row: white ring, then red inside.
    EXPECT_GE((canvas.Pixel(2, 12) >> 8) & 0xFF, 0xE0u) << "smoothed, but white";
    EXPECT_EQ(canvas.Pixel(5, 12), 0xFFFF0000u);
    EXPECT_EQ(canvas.Pixel(0, 12), 0u) << "outside";
}

// Only a fill is set, yet the painted area runs from (2,2) to (7,6), one pixel past x+width-1 and
// y+height-1, and (8,6) stays empty.
TEST(ImageShape, RectangleOutlineWidensTheFillByOnePixel) {
    PictureSet none;
    SkinImages images(none.Source(), 1);
    RecordingParent parent;
    ImageShape rect(1009, {2, 2, 5, 4}, ShapeKind::Rectangle, parent, images);
    rect.SetFill({0xFF0000FF});
    Canvas canvas(12, 12);
    cairo_set_antialias(canvas.Context(), CAIRO_ANTIALIAS_NONE);  // as a composition starts
    rect.Draw(canvas.Context());
    EXPECT_EQ(canvas.Pixel(2, 2), 0xFF0000FFu);
    EXPECT_EQ(canvas.Pixel(7, 6), 0xFF0000FFu) << "the outline's right and bottom edge";
    EXPECT_EQ(canvas.Pixel(8, 6), 0u);
    EXPECT_EQ(canvas.Pixel(1, 1), 0u);
    // Draw leaves the context set to default antialiasing, although it was set to none before.
    EXPECT_EQ(cairo_get_antialias(canvas.Context()), CAIRO_ANTIALIAS_DEFAULT) << "smooth from here on";
}

// A new label holds the text "Static" but draws nothing until a font and colour are given.
TEST(ImageStatic, ShowsStaticUntilToldOtherwiseAndNothingWithoutAFont) {
    PictureSet none;
    SkinImages images(none.Source(), 1);
    RecordingParent parent;
    ImageStatic label(1021, {0, 0, 80, 18}, parent, images);
    EXPECT_EQ(label.Text(), "Static");
    {
        Canvas canvas(80, 18);
        label.Draw(canvas.Context());
        EXPECT_FALSE(canvas.AnyPainted());
    }
    label.SetFont({11.2, false}, {0xFFA9A9A9}, TextAlign::Near, TextAlign::Centre);
    Canvas canvas(80, 18);
    label.Draw(canvas.Context());
    EXPECT_TRUE(canvas.AnyPainted());
}

// The limit counts characters, not bytes: with a limit of 1 the first three-byte character is kept
// whole, and an empty string stays empty.
TEST(ImageStatic, KeepsAtMost255CharactersWithoutSplittingOne) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    } const cases[] = {
        {"Static", 255, "Static"},
        {"abcdef", 3, "abc"},
        {"\xE5\x90\x8C\xE6\xAD\xA5x", 1, "\xE5\x90\x8C"},  // two CJK characters and a letter
        {"", 3, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TruncateUtf8(c.text, c.limit), c.expected) << c.text;
    PictureSet none;
    SkinImages images(none.Source(), 1);
    RecordingParent parent;
    ImageStatic label(1040, {0, 0, 0, 0}, parent, images);
    // 300 single-byte letters are cut to kMaxCharacters, so here bytes and characters agree.
    label.SetText(std::string(300, 'x'));
    EXPECT_EQ(label.Text().size(), ImageStatic::kMaxCharacters);
}

}  // namespace
}  // namespace ovra::ui
