// The pre-join card shows the camera's picture scaled off the UI thread: a
// new picture shows once scaled, the last scaled one until then, and with the
// camera off the initials come back.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <QApplication>

#include <gtest/gtest.h>

#include "app/meeting/stage/prejoin_screen.hpp"
#include "app/ui/assets.hpp"
#include "app/ui/palette.hpp"

namespace kest::meeting {
namespace {

QImage solid(QColor colour) {
  QImage image(960, 540, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

bool near(const QColor& got, const QColor& wanted) {
  return std::abs(got.red() - wanted.red()) <= 2 && std::abs(got.green() - wanted.green()) <= 2 &&
         std::abs(got.blue() - wanted.blue()) <= 2;
}

class PrejoinPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool fonts = (assets::register_fonts(), true);
    (void)fonts;
    palette::Palette::install(nullptr);
    config_.topic = "Weekly sync";
    config_.host = "Ann";
  }

  QWidget* page(const QImage& preview) {
    PrejoinInput input;
    input.config = &config_;
    input.display_name = "Ann Lee";
    input.camera = true;
    input.preview = preview;
    page_.reset(render_prejoin(palette::Palette::global(), input, {}));
    page_->resize(1280, 700);
    return page_->findChild<QWidget*>("preview-card");
  }

  static QColor centre(QWidget* card) {
    QImage image(card->size(), QImage::Format_ARGB32_Premultiplied);
    card->render(&image);
    return image.pixelColor(280, 157);
  }

  // Waits (bounded) until `card` holds its picture scaled.
  static bool scaled(QWidget* card) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      QCoreApplication::sendPostedEvents(card, QEvent::MetaCall);
      if (prejoin_preview_scaled(card)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  api::MeetingConfig config_;
  std::unique_ptr<QWidget> page_;
};

TEST_F(PrejoinPreview, ANewPictureShowsOnceScaled) {
  QWidget* card = page(solid(QColor(200, 40, 40)));
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(scaled(card));
  EXPECT_TRUE(near(centre(card), QColor(200, 40, 40)));

  set_prejoin_preview(card, solid(QColor(30, 60, 220)));
  // Until the new picture is scaled, the last scaled one stays.
  EXPECT_FALSE(prejoin_preview_scaled(card));
  EXPECT_TRUE(near(centre(card), QColor(200, 40, 40)));
  ASSERT_TRUE(scaled(card));
  EXPECT_TRUE(near(centre(card), QColor(30, 60, 220)));

  // The camera off: the card's own fill with the initials, at once.
  const palette::Palette p = palette::Palette::global();
  set_prejoin_preview(card, QImage());
  QImage image(card->size(), QImage::Format_ARGB32_Premultiplied);
  card->render(&image);
  EXPECT_EQ(image.pixelColor(40, 40), p.tile);
}

}  // namespace
}  // namespace kest::meeting
