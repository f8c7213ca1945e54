/*
 * Runs the libyuv wrappers on tiny pictures with known colours and checks the byte order, the
 * vertical flip and the plane split. The death tests then pass planes one byte short or strides
 * one byte narrow and match the message, which also pins down the order in which arguments are
 * checked.
 */
#include "rtc/yuv_helper.hpp"

#include <gtest/gtest.h>

namespace kest::rtc::yuv_helper {
namespace {

using Bytes = std::vector<std::uint8_t>;

class YuvHelperDeath : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// 4x3 picture, limited-range red: Y 81, U 90, V 240.
struct Red4x3 {
  // Luma is 4 * 3 = 12 bytes; chroma is 2 wide and, with 3 rows rounded up, 2 high, so 4 bytes.
  Bytes y = Bytes(12, 81);
  Bytes u = Bytes(4, 90);
  Bytes v = Bytes(4, 240);
};

TEST(YuvHelper, I420ToPackedWritesEachByteOrder) {
  struct Case {
    void (*convert)(Src, std::uint32_t, Src, std::uint32_t, Src, std::uint32_t, Dst, std::uint32_t, std::int32_t,
                    std::int32_t);
    int red, green, blue, alpha;  // byte positions within a pixel
  };
  const Case cases[] = {
      {i420_to_argb, 2, 1, 0, 3},
      {i420_to_abgr, 0, 1, 2, 3},
      {i420_to_bgra, 1, 2, 3, 0},
      {i420_to_rgba, 3, 2, 1, 0},
  };
  Red4x3 picture;
  for (const auto& c : cases) {
    // The 0x11 prefill makes a skipped byte visible, alpha included, since neither 255 nor a
    // near-zero value can come from it.
    Bytes dst(48, 0x11);
    c.convert(picture.y, 4, picture.u, 2, picture.v, 2, dst, 16, 4, 3);
    for (int pixel = 0; pixel < 12; ++pixel) {
      const std::uint8_t* p = dst.data() + 4 * pixel;
      EXPECT_GE(p[c.red], 240) << pixel;
      EXPECT_LE(p[c.green], 15) << pixel;
      EXPECT_LE(p[c.blue], 15) << pixel;
      EXPECT_EQ(p[c.alpha], 255) << pixel;
    }
  }
}

TEST(YuvHelper, NegativeHeightChecksTheSameLengthsAndFlips) {
  // Rows of grey levels 0, 128, 255 (B,G,R,A bytes).
  Bytes argb(4 * 2 * 3);
  for (int row = 0; row < 3; ++row) {
    const std::uint8_t level = row == 0 ? 0 : row == 1 ? 128 : 255;
    for (int i = 0; i < 8; ++i) argb[row * 8 + i] = i % 4 == 3 ? 255 : level;
  }
  Bytes y_up(6), u_up(2), v_up(2), y_down(6), u_down(2), v_down(2);
  argb_to_i420(argb, 8, y_up, 2, u_up, 1, v_up, 1, 2, 3);
  // A height of -3 still means 3 rows but reads them bottom first: with stride 2, row 0 of the
  // result equals row 2, at offset 4, of the upright one.
  argb_to_i420(argb, 8, y_down, 2, u_down, 1, v_down, 1, 2, -3);
  EXPECT_EQ(y_down[0], y_up[4]);
  EXPECT_EQ(y_down[4], y_up[0]);
  EXPECT_LT(y_up[0], y_up[4]);
}

TEST(YuvHelper, Nv12ToI420CopiesLuma) {
  // NV12 interleaves chroma as U, V pairs; a 2x2 picture has one pair, so 100 goes to U and 200 to
  // V.
  Bytes src_y = {10, 20, 30, 40}, src_uv = {100, 200};
  Bytes y(4), u(1), v(1);
  nv12_to_i420(src_y, 2, src_uv, 2, y, 2, u, 1, v, 1, 2, 2);
  EXPECT_EQ(y, src_y);
  EXPECT_EQ(u, Bytes{100});
  EXPECT_EQ(v, Bytes{200});
}

TEST_F(YuvHelperDeath, StopsBeforeLibyuvOnShortPlanesAndStrides) {
  Red4x3 p;
  Bytes dst(48), short_dst(47), short_y(11);
  EXPECT_DEATH(i420_to_argb(p.y, 4, p.u, 2, p.v, 2, short_dst, 16, 4, 3), "src isn't large enough");
  // Both buffers are short here, and the message shows that the luma plane is checked before the
  // destination.
  EXPECT_DEATH(i420_to_argb(short_y, 4, p.u, 2, p.v, 2, short_dst, 16, 4, 3), "src_y isn't large enough");
  EXPECT_DEATH(i420_to_argb(p.y, 4, Bytes(3), 2, p.v, 2, dst, 16, 4, 3), "src_u isn't large enough");
  EXPECT_DEATH(i420_to_rgba(p.y, 4, p.u, 2, Bytes(3), 2, dst, 16, 4, 3), "src_v isn't large enough");
  // Lengths that suffice for a too-short stride are still refused.
  EXPECT_DEATH(i420_to_argb(p.y, 3, p.u, 2, p.v, 2, dst, 16, 4, 3), "src_y stride doesn't fit its row");
  EXPECT_DEATH(i420_to_argb(p.y, 4, p.u, 1, p.v, 2, dst, 16, 4, 3), "src_u stride doesn't fit its row");
  EXPECT_DEATH(i420_to_argb(p.y, 4, p.u, 2, p.v, 2, dst, 15, 4, 3), "src stride doesn't fit its row");
  EXPECT_DEATH(i420_to_argb(p.y, 4, p.u, 2, p.v, 2, dst, 0x80000000u, 4, 0), "src stride doesn't fit its row");
  // A width of 0 gets through the length and stride checks, so the refusal comes from libyuv's own
  // return code.
  EXPECT_DEATH(i420_to_argb(p.y, 4, p.u, 2, p.v, 2, dst, 16, 0, 3), "libyuv error: -1");
  Bytes y(4), u(1), v(1), no_y, short_y6(5);
  EXPECT_DEATH(nv12_to_i420(Bytes(4), 2, Bytes(1), 2, no_y, 2, u, 1, v, 1, 2, 2), "src_uv isn't large enough");
  // One UV pair takes 2 bytes per row, so a stride of 1 cannot hold it even though the 2 bytes are
  // there.
  EXPECT_DEATH(nv12_to_i420(Bytes(4), 2, Bytes(2), 1, y, 2, u, 1, v, 1, 2, 2), "src_uv stride doesn't fit its row");
  Bytes u2(2), v2(2);
  // The packed input is one byte short of 24 and the luma plane one short of 6; luma is reported
  // first. The negative height counts as 3 rows in the check.
  EXPECT_DEATH(argb_to_i420(Bytes(23), 8, short_y6, 2, u2, 1, v2, 1, 2, -3), "src_y isn't large enough");
}

}  // namespace
}  // namespace kest::rtc::yuv_helper
