#include "platform/ui/geometry.h"

#include "platform/ui/canvas.h"
#include "platform/ui/surface.h"

#include <gtest/gtest.h>

namespace mw::ui {
namespace {

TEST(UiGeometry, TransformsComposeInOrderAndInvert) {
    Affine t = Affine::scale(2, 3).then(Affine::translation(10, 20));
    Point p = t.apply(Point{1, 1});
    EXPECT_DOUBLE_EQ(p.x, 12);
    EXPECT_DOUBLE_EQ(p.y, 23);
    Point back = t.inverted().apply(p);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    EXPECT_EQ(Affine::scale(0, 1).inverted(), Affine::identity());

    Rect box = Affine::rotation(M_PI / 2).apply(Rect::make(0, 0, 2, 1));
    EXPECT_NEAR(box.minX(), -1, 1e-12);
    EXPECT_NEAR(box.width(), 1, 1e-12);
    EXPECT_NEAR(box.height(), 2, 1e-12);
}

TEST(UiGeometry, RectangleArithmetic) {
    Rect a = Rect::make(0, 0, 10, 10), b = Rect::make(5, 5, 10, 10);
    EXPECT_EQ(a.intersection(b), Rect::make(5, 5, 5, 5));
    EXPECT_EQ(a.unionWith(b), Rect::make(0, 0, 15, 15));
    EXPECT_TRUE(a.intersection(Rect::make(20, 20, 1, 1)).isEmpty());
    EXPECT_EQ(a.insetBy(1, 2), Rect::make(1, 2, 8, 6));
}

// The y axis turns once, where pixels are made: a point near the bottom of the y-up space is
// near the bottom row of pixels.
TEST(UiGeometry, YUpPointsLandOnYDownPixels) {
    Affine d = yUpToDevice(100, 2);
    Point bottomLeft = d.apply(Point{0, 0});
    EXPECT_DOUBLE_EQ(bottomLeft.x, 0);
    EXPECT_DOUBLE_EQ(bottomLeft.y, 200);
    Point topRight = d.apply(Point{50, 100});
    EXPECT_DOUBLE_EQ(topRight.x, 100);
    EXPECT_DOUBLE_EQ(topRight.y, 0);

    Surface s(20, 10, 1);
    Canvas c(s);
    c.fillRect(Rect::make(0, 0, 20, 3), Colour{1, 0, 0, 1}); // the lowest three points
    EXPECT_EQ(s.pixel(5, 9).r, 255);                         // bottom pixel row
    EXPECT_EQ(s.pixel(5, 0).a, 0);                           // top row untouched
    EXPECT_EQ(s.pixelAt({5, 1}).r, 255);
}

// A flipped box inside an unflipped one: its y = 0 is at the box's top edge.
TEST(UiGeometry, FlippedContentInsideUnflipped) {
    Rect box = Rect::make(10, 20, 30, 40);
    Affine f = flippedContent(box);
    Point top = f.apply(Point{10, 20}); // flipped origin: the box's top-left
    EXPECT_DOUBLE_EQ(top.y, 60);
    Point lower = f.apply(Point{10, 25}); // 5 points down from the top
    EXPECT_DOUBLE_EQ(lower.y, 55);

    Surface s(100, 100, 1);
    Canvas c(s);
    c.save();
    c.concat(f);
    c.fillRect(Rect::make(10, 20, 30, 5), Colour{0, 0, 1, 1}); // a strip along the flipped top
    c.restore();
    EXPECT_EQ(s.pixelAt({20, 58}).b, 255);
    EXPECT_EQ(s.pixelAt({20, 22}).a, 0);
    // In pixels (y-down), the strip sits 40 rows from the top: 100 - 60.
    EXPECT_EQ(s.pixel(20, 41).b, 255);
    EXPECT_EQ(s.pixel(20, 39).a, 0);
}

} // namespace
} // namespace mw::ui
