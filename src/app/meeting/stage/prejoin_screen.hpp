#pragma once
// The pre-join screen: the camera preview card with its two round switches
// ("pre-mic", "pre-cam") and the form with the meeting's title and host, the
// name and passcode inputs, the error line and "join-now". The inputs are
// the meeting state's, made once by `make_prejoin_inputs` and re-parented
// into each new screen. UI thread only.

#include <functional>
#include <optional>

#include <QImage>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include "app/ui/palette.hpp"
#include "app/ui/view.hpp"
#include "core/api/records.hpp"

namespace kest::meeting {

struct PrejoinInput {
  const api::MeetingConfig* config = nullptr;  // none: nothing is drawn
  QString display_name;                        // the target's: the avatar's initials
  bool joining = false;
  bool mic = false;
  bool camera = false;
  std::optional<QString> error;
  QImage preview;  // the "preview" picture, null when none
  QLineEdit* name_input = nullptr;
  QLineEdit* passcode_input = nullptr;  // only when the meeting asked for one at the first drawing
};

struct PrejoinActions {
  std::function<void()> join;  // "join-now" and Enter, except while joining
  std::function<void()> toggle_mic;
  std::function<void()> toggle_video;
};

// Makes the name input (prefilled with the display name) and, when the
// meeting needs a passcode the user didn't bring, the masked passcode input;
// Enter in either runs `on_enter`. Does nothing once the name input exists.
void make_prejoin_inputs(ui::ViewHandle<QLineEdit>& name, ui::ViewHandle<QLineEdit>& passcode,
                         const QString& display_name, bool passcode_wanted, std::function<void()> on_enter);

QWidget* render_prejoin(const palette::Palette& p, const PrejoinInput& input, const PrejoinActions& actions);

// The preview card of a drawn pre-join screen ("preview-card") shows
// `picture` (null: the initials) without the screen being built again.
void set_prejoin_preview(QWidget* card, const QImage& picture);
// The card holds its last picture scaled (tests: the scaling runs on a
// thread of its own and lands through the event queue).
bool prejoin_preview_scaled(const QWidget* card);

}  // namespace kest::meeting
