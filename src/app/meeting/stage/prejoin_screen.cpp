/*
 * Builds the pre-join screen: a camera preview card with microphone and camera switches, beside or
 * above a form with the meeting's texts, the inputs and the join button. render_prejoin() makes a
 * new widget tree from its input, while the text inputs come from make_prejoin_inputs() and are
 * handed in, so they can outlast one tree. Later camera pictures go straight to the card through
 * set_prejoin_preview(). The card passes each to its own PictureScaler and takes the result back
 * on the UI thread by a queued call.
 */
#include "app/meeting/stage/prejoin_screen.hpp"

#include <memory>

#include <QPainter>
#include <QResizeEvent>

#include "app/meeting/stage/picture_scaler.hpp"
#include "app/meeting/stage/screen_texts.hpp"
#include "app/meeting/stage/stage_paint.hpp"
#include "app/ui/builders.hpp"
#include "app/ui/input.hpp"

namespace kest::meeting {
namespace {

using palette::Palette;


// The 560 × 315 card: the preview picture (cover) or the initials with a
// line, under the two round switches. The camera's pictures are scaled to the
// card off the UI thread; a new one repaints the card once it is scaled, the
// last scaled one showing until then.
class PreviewCard : public QWidget {
 public:
  PreviewCard(const Palette& p, const PrejoinInput& input)
      : palette_(p), name_(input.display_name),
        line_(QString::fromStdString(preview_placeholder_text(input.camera))) {
    // The painting below and the placing of the switches count on this exact size.
    setFixedSize(560, 315);
    setObjectName("preview-card");
    scaler_ = std::make_unique<PictureScaler>([this](PictureScaler::Result result) {
      // Runs on the scaler's thread; the queued call is dropped with the card.
      QMetaObject::invokeMethod(
          this, [this, result = std::move(result)]() mutable { adopt(std::move(result)); }, Qt::QueuedConnection);
    });
    set_picture(input.camera ? input.preview : QImage());
  }
  ~PreviewCard() override { scaler_.reset(); }

  // The scaled picture on hand is of the last picture given.
  bool scaled() const { return fitted_ready() && fitted_key_ == picture_.cacheKey(); }

  // Without a fitting scaled picture the card repaints at once; otherwise the old one stays up and
  // adopt() repaints when the new one is ready. A null picture drops the scaled one too, which
  // brings back the initials. All jobs share one slot, so when pictures come faster than they are
  // scaled, only the newest waits.
  void set_picture(const QImage& picture) {
    picture_ = picture;
    if (picture_.isNull()) fitted_ = QImage();
    if (!fitted_ready()) update();
    const QSize size = fitted_size();
    if (!picture_.isNull() && !size.isEmpty())
      scaler_->submit({QStringLiteral("preview"), picture_, cover_crop(picture_.size(), size), size});
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!picture_.isNull()) {
      paint_framed_picture(painter, picture_, {QRectF(rect()), 16, 1, palette_.tile_border, palette_.background},
                           fitted_ready() ? &fitted_ : nullptr);
      return;
    }
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(palette_.tile_border, 1));
    painter.setBrush(palette_.tile);
    painter.drawRoundedRect(box, 16, 16);
    const QFont& font = stage_font(13);
    const float line = static_cast<float>(QFontMetricsF(font).height());
    const float top = (315 - (88 + 10 + line)) / 2;
    paint_avatar(painter, name_, QPointF(280, top + 44), 88, texts_);
    painter.setPen(palette_.text_secondary);
    painter.setFont(font);
    painter.drawText(QRectF(0, top + 98, 560, line), Qt::AlignHCenter | Qt::AlignTop, line_);
  }

 private:
  // Inside the 1 px border, in device pixels.
  QSize fitted_size() const { return (QSizeF(frame_inside(QRectF(rect()), 1).size()) * devicePixelRatioF()).toSize(); }
  // The size is compared in device pixels, so a picture scaled for another pixel ratio no longer
  // counts once the card's ratio changes.
  bool fitted_ready() const { return !fitted_.isNull() && fitted_.size() == fitted_size(); }

  // A result can arrive late: after the camera's picture was taken away, or scaled for a former
  // pixel ratio. Both are dropped. One made from an earlier picture is still shown, and its key
  // keeps scaled() false until the newest has come through.
  void adopt(PictureScaler::Result result) {
    if (picture_.isNull() || result.picture.size() != fitted_size()) return;
    // Marks the pixels as device pixels, so that the picture is drawn at the card's logical size
    // on a high-density screen.
    result.picture.setDevicePixelRatio(devicePixelRatioF());
    fitted_ = std::move(result.picture);
    fitted_key_ = result.source_key;
    update();
  }

  Palette palette_;
  QImage picture_;
  QImage fitted_;  // the newest scaled picture
  qint64 fitted_key_ = 0;  // of its source
  QString name_;
  QString line_;
  TextCache texts_;
  // Last: stopped first, so that no result arrives for a card half gone.
  std::unique_ptr<PictureScaler> scaler_;
};

ui::Box* device_toggle(const Palette& p, const QString& id, const QString& icon, bool off) {
  auto* box = new ui::Box;
  box->setObjectName(id);
  box->setFixedSize(48, 48);
  box->set_row()->set_radius(ui::round_radius)->set_clickable(true);
  if (off) box->set_fill(p.danger)->set_border(p.danger, 1);
  else box->set_fill(QColor(0x29, 0x31, 0x3B, 217))->set_border(p.tile_border, 1);
  box->add(ui::icon(icon, 22, Qt::white), Qt::AlignCenter);
  return box;
}

// Places the card and the form side by side when they fit, else one above
// the other, 40 px apart and centred, inside 30 px of padding.
class PrejoinPage : public QWidget {
 public:
  PrejoinPage(QWidget* card, QWidget* form) : card_(card), form_(form) {
    card_->setParent(this);
    form_->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // heightForWidth() gives no positive value for a widget whose height doesn't depend on its
    // width; the size hint serves then.
    const int form_height = form_->heightForWidth(360) > 0 ? form_->heightForWidth(360) : form_->sizeHint().height();
    const int inner_width = width() - 60;
    // Side by side needs 960 px inside the padding, so a page at least 1020 wide. At 1100 the card
    // starts at x = 70 and the form at 670.
    if (560 + 40 + 360 <= inner_width) {
      const int total = 560 + 40 + 360;
      const int left = (width() - total) / 2;
      const int row = std::max(315, form_height);
      // The taller of the two sets the row and the other is centred in it: beside a form 400 high
      // the card sits 42 px lower than the form's top.
      const int top = (height() - row) / 2;
      card_->setGeometry(left, top + (row - 315) / 2, 560, 315);
      form_->setGeometry(left + 600, top + (row - form_height) / 2, 360, form_height);
    } else {
      const int total = 315 + 40 + form_height;
      // When the page is too short for the stack, the top padding is kept and the form runs on
      // past the bottom edge.
      const int top = std::max((height() - total) / 2, 30);
      card_->setGeometry((width() - 560) / 2, top, 560, 315);
      form_->setGeometry((width() - 360) / 2, top + 355, 360, form_height);
    }
  }

 private:
  QWidget* card_;
  QWidget* form_;
};

}  // namespace

// Takes a plain QWidget because the card's class is private to these functions; null or any other
// widget is ignored.
void set_prejoin_preview(QWidget* card, const QImage& picture) {
  if (auto* preview = dynamic_cast<PreviewCard*>(card)) preview->set_picture(picture);
}

bool prejoin_preview_scaled(const QWidget* card) {
  const auto* preview = dynamic_cast<const PreviewCard*>(card);
  return preview && preview->scaled();
}

void make_prejoin_inputs(ui::ViewHandle<QLineEdit>& name, ui::ViewHandle<QLineEdit>& passcode,
                         const QString& display_name, bool passcode_wanted, std::function<void()> on_enter) {
  // Inputs that exist are left alone, so repeated calls keep what the user has typed. The name
  // input stands for both: while it lives, a changed passcode_wanted has no effect.
  if (name) return;
  name.reset(ui::new_input("Your name", display_name, false));
  QObject::connect(name.get(), &QLineEdit::returnPressed, name.get(), on_enter);
  if (passcode_wanted) {
    passcode.reset(ui::new_input("Passcode", {}, true));
    QObject::connect(passcode.get(), &QLineEdit::returnPressed, passcode.get(), on_enter);
  }
}

QWidget* render_prejoin(const Palette& p, const PrejoinInput& input, const PrejoinActions& actions) {
  // Without a meeting config there is nothing to show, but the caller still gets a widget it can
  // place.
  if (!input.config) return new QWidget;
  const api::MeetingConfig& config = *input.config;

  auto* card = new PreviewCard(p, input);
  auto* switches = new ui::Box(card);
  switches->set_row(12);
  auto* mic = device_toggle(p, "pre-mic", input.mic ? "mic" : "mic-off", !input.mic);
  auto* cam = device_toggle(p, "pre-cam", input.camera ? "video" : "video-off", !input.camera);
  // The action is copied into the handler, so the caller's PrejoinActions need not outlive this
  // call. An unset one makes the click do nothing.
  QObject::connect(mic, &ui::Box::clicked, mic, [action = actions.toggle_mic] {
    if (action) action();
  });
  QObject::connect(cam, &ui::Box::clicked, cam, [action = actions.toggle_video] {
    if (action) action();
  });
  switches->add(mic);
  switches->add(cam);
  // Placed by hand over the card's picture: two 48 px switches and their 12 px gap make 108, which
  // puts them at x = 226 and y = 253, 14 px above the bottom edge.
  switches->setGeometry((560 - (48 * 2 + 12)) / 2, 315 - 14 - 48, 48 * 2 + 12, 48);

  auto* form = new ui::Box;
  form->set_column(14)->set_text_color(p.text);
  auto text = [&](const QString& value, double px, int weight, std::optional<QColor> colour) {
    auto* label = new ui::Label(value);
    label->set_wrap(true);
    QFont font = label->font();
    ui::set_font_px(font, px);
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    label->set_color(colour);
    return label;
  };
  form->add(text(QString::fromStdString(prejoin_heading(config.theater)), 11, 700, p.muted));
  form->add(text(QString::fromStdString(config.topic), 24, 800, std::nullopt));
  form->add(text(QString::fromStdString(host_line(config.host, config.pretty)), 14, 400, p.text_secondary));
  if (input.name_input) form->add(ui::field(p, "Your name", input.name_input));
  if (input.passcode_input) {
    form->add(ui::field(p, "Passcode", input.passcode_input));
    // Every character shown as U+2022.
    input.passcode_input->setStyleSheet(input.passcode_input->styleSheet() +
                                        " QLineEdit { lineedit-password-character: 8226; }");
  }
  if (input.error) form->add(ui::error_note(p, *input.error));
  auto* join = ui::primary_button(
      p, "join-now", QString::fromStdString(join_button_label(input.joining, config.owner, config.theater)),
      input.joining);
  // Fixed when the button is built: one drawn as joining ignores clicks for as long as it exists,
  // and only a newly rendered screen accepts them again.
  const bool joining = input.joining;
  QObject::connect(join, &ui::Box::clicked, join, [joining, action = actions.join] {
    if (!joining && action) action();
  });
  form->add(join);
  // The page becomes the parent of both, so deleting the returned widget deletes the card and the
  // form.
  return new PrejoinPage(card, form);
}

}  // namespace kest::meeting
