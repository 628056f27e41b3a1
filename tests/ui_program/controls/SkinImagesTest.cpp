// Pictures are decoded once into surfaces of their own, missing or broken
// pictures give nothing, and the embedded skin has every picture at its size.
#include "assets/SkinPictures.h"
#include "tests/ui_program/controls/ControlFixture.h"

namespace ovra::ui {
namespace {

using testing::PictureSet;

// Picture 151 starts like a PNG but is not one, 152 is empty, and 0 and 999 are absent; none of
// them loads.
TEST(SkinImages, DecodesEachPictureOnceAndMissingOnesGiveNothing) {
    PictureSet set;
    set.Add(150, 0xFFFF0000);
    set.pngs[{151, 1}] = {0x89, 'P', 'N', 'G', 1, 2, 3};  // not a PNG
    set.pngs[{152, 1}] = {};                             // empty resource
    SkinImages images(set.Source(), 1);

    const SkinImageRef first = images.Load(150);
    ASSERT_TRUE(first);
    // A second Load of the same id gives the same reference, and the decode count stays at 1.
    EXPECT_EQ(images.Load(150), first);
    EXPECT_EQ(images.DecodeCount(), 1);
    for (int id : {0, 151, 152, 999}) EXPECT_FALSE(images.Load(id)) << id;
    EXPECT_FALSE(images.Load(151)) << "a failure is remembered, not retried";
    // After all the failing loads, the repeat of 151 included, the decode count is still 1.
    EXPECT_EQ(images.DecodeCount(), 1);
}

// The picture still draws green after its source bytes are zeroed and freed, so decoding copied
// the pixels into a surface of its own.
TEST(SkinImages, ADecodedPictureOwnsItsPixels) {
    PictureSet set;
    set.Add(150, 0xFF00FF00);
    SkinImages images(set.Source(), 1);
    const SkinImageRef image = images.Load(150);
    ASSERT_TRUE(image);
    // The bytes it came from are overwritten and freed.
    std::fill(set.pngs[{150, 1}].begin(), set.pngs[{150, 1}].end(), 0);
    set.pngs.clear();
    testing::Canvas canvas(10, 10);
    image->Draw(canvas.Context(), 0, 0, 10, 10);
    EXPECT_EQ(canvas.Pixel(5, 5), 0xFF00FF00u);
}

// Picture 150 is stored only at 2x, as a 20x12 PNG, and 151 only at 1x; at scale 2 both report a
// 10x6 window size, and Scale tells which drawing was used.
TEST(SkinImages, HighDensityPicturesKeepTheirWindowSize) {
    PictureSet set;
    set.Add(150, 0xFF0000FF, 10, 6, 2);
    set.Add(151, 0xFFFF0000, 10, 6, 1);  // no 2x drawing: the 1x one is used
    SkinImages images(set.Source(), 2);
    for (int id : {150, 151}) {
        const SkinImageRef image = images.Load(id);
        ASSERT_TRUE(image) << id;
        EXPECT_EQ(image->Width(), 10);
        EXPECT_EQ(image->Height(), 6);
    }
    EXPECT_EQ(images.Load(150)->Scale(), 2);
    EXPECT_EQ(images.Load(151)->Scale(), 1);
}

// Each row names an inclusive range of ids and their size in window units; 179 and 186 to 189 are
// not in the table, and 179 is checked to be absent.
TEST(SkinImages, TheEmbeddedSkinHasEveryPictureAtItsSize) {
    struct Expected {
        int first, last, width, height;
    } const table[] = {
        {143, 143, 810, 504}, {144, 151, 22, 22}, {152, 154, 112, 26}, {155, 155, 414, 504},
        {156, 156, 152, 152}, {157, 157, 41, 145}, {158, 158, 40, 11}, {159, 159, 41, 145},
        {160, 160, 40, 11},   {161, 164, 20, 20},  {165, 168, 22, 22}, {169, 172, 102, 23},
        {173, 173, 148, 30},  {174, 174, 130, 30}, {175, 175, 41, 145}, {176, 178, 810, 504},
        {180, 185, 50, 50},   {190, 190, 175, 30}, {191, 191, 810, 504},
    };
    for (int scale : {1, 2}) {
        SkinImages images(skin::PicturePng, scale);
        for (const auto& row : table) {
            for (int id = row.first; id <= row.last; ++id) {
                const SkinImageRef image = images.Load(id);
                ASSERT_TRUE(image) << id << " at " << scale << "x";
                EXPECT_EQ(image->Scale(), scale) << id;
                EXPECT_EQ(image->Width(), row.width) << id;
                EXPECT_EQ(image->Height(), row.height) << id;
                // The surface is width times scale wide, so every listed id has its own drawing at
                // 2x as well as at 1x.
                EXPECT_EQ(cairo_image_surface_get_width(image->Surface()), row.width * scale) << id;
            }
        }
        EXPECT_FALSE(images.Load(179));
    }
    // The embedded skin also carries an application icon.
    EXPECT_FALSE(skin::AppIconPng().empty());
}

}  // namespace
}  // namespace ovra::ui
