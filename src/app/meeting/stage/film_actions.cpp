/*
 * Runs the presenter's film from the buttons to the call. Starting one goes through a player check
 * on the I/O runtime, a file dialog and then the share job, each step begun by the callback of the
 * one before. Play and back act on the running film, tell the other participants through a film
 * message and then have the view redraw. The view can disappear between the steps of a start, so
 * each callback checks its guard first.
 */
#include "app/meeting/stage/film_actions.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <QFileDialog>
#include <QPointer>

#include "app/meeting/meeting_view.hpp"
#include "app/meeting/stage/film_message.hpp"
#include "app/ui/palette.hpp"
#include "call/media/film.hpp"
#include "call/media/film_tools.hpp"
#include "core/rt/runtime.hpp"

namespace kest::meeting {
namespace {

// Null without a call, without a share, and for a share that carries no film, so callers need a
// single check.
std::shared_ptr<call::Film> running_film(const MeetingView& view) {
  if (!view.state().call) return nullptr;
  const auto film = view.state().call->film();
  return film ? film->film : nullptr;
}

// Taking the function by value keeps it alive in the coroutine's frame until the job runs.
boost::asio::awaitable<bool> check_player(std::function<bool()> present) { co_return present(); }

// Turns the outcome round for the callback: a text means failure, none means the film started. The
// job shares ownership of the call, so the call outlives the wait even if the view lets go of it.
boost::asio::awaitable<std::optional<std::string>> share_film_job(std::shared_ptr<call::Call> call,
                                                                  std::filesystem::path path) {
  auto outcome = co_await call->share_film(std::move(path));
  if (!outcome) co_return outcome.error();
  co_return std::nullopt;
}

boost::asio::awaitable<void> send_job(std::shared_ptr<call::Call> call, call::Json message) {
  co_await call->send_data(film_topic, std::move(message), false);
}

}  // namespace

FilmServices FilmServices::system() {
  FilmServices services;
  services.player_present = [] { return call::film::player_present(); };
  services.choose_file = [](QWidget* parent, std::function<void(std::optional<std::filesystem::path>)> done) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    palette::style_dialog(dialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Play this video"));
    // `finished` comes for confirming and for cancelling alike, so `done` is called in both cases.
    // The dialog deletes itself on close, and nothing keeps a pointer to it afterwards.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
      const QStringList files = dialog->selectedFiles();
      if (result != QDialog::Accepted || files.isEmpty()) return done(std::nullopt);
      done(std::filesystem::path(files.front().toStdString()));
    });
    // Returns at once; the answer arrives later through `done`, while the event loop keeps
    // running.
    dialog->open();
  };
  return services;
}

void play_film(MeetingView& view, QWidget* parent, const FilmServices& services) {
  QPointer<MeetingView> guard(&view);
  // If the parent widget is destroyed during the player check, this turns null and the dialog
  // opens without a parent.
  QPointer<QWidget> owner(parent);
  rt::io(check_player(services.player_present), &view, [guard, owner, services](bool present) {
    if (!guard) return;
    if (!present) {
      guard->toast(missing_player_text);
      return;
    }
    services.choose_file(owner, [guard](std::optional<std::filesystem::path> path) {
      // The call is looked up again here, since it may have ended while the dialog was open.
      if (!guard || !guard->state().call || !path) return;
      rt::io(share_film_job(guard->state().call, std::move(*path)), guard.data(),
             [guard](std::optional<std::string> error) {
               if (guard) guard->film_started(std::move(error));
             });
    });
  });
}

void publish_film_state(MeetingView& view) {
  const std::shared_ptr<call::Call> call = view.state().call;
  const std::shared_ptr<call::Film> film = running_film(view);
  if (!call || !film) return;
  const bool ended = film->ended();
  // A film at its end is announced as not playing, even if the player still reports that it is.
  const call::Json message = film_message({film->title(), film->playing() && !ended, ended, film->position(), film->length()});
  // Nothing waits for the message: the detached job holds the call and the message itself, and its
  // result is dropped.
  boost::asio::co_spawn(rt::runtime().executor(), send_job(call, message), boost::asio::detached);
}

void film_play(MeetingView& view) {
  const std::shared_ptr<call::Film> film = running_film(view);
  if (!film) return;
  // At the end of the film the button starts it again instead of stopping it, whatever playing()
  // says.
  if (film->playing() && !film->ended()) {
    film->stop_decoders();
  } else if (auto played = film->play(); !played) {
    view.toast(played.error());
  }
  view.publish_film_state();
  view.notify();
}

void film_back(MeetingView& view) {
  const std::shared_ptr<call::Film> film = running_film(view);
  if (!film) return;
  // Ten seconds back from the current position, for example from 95 to 85. A refused seek shows
  // its error, and the state is still sent.
  if (auto moved = film->seek(film->position() - 10.0); !moved) view.toast(moved.error());
  view.publish_film_state();
  view.notify();
}

void film_stop(MeetingView& view) { view.stop_film(); }

void film_mute(MeetingView& view, float shown) {
  MeetingState& state = view.state();
  const MuteStep step = film_mute_step(shown, state.volume_before_mute);
  // The memory is stored with the new volume, because the next press needs it to restore the
  // sound. Both are kept even without a call.
  state.volume_before_mute = step.before_mute;
  state.volume = step.volume;
  if (state.call) state.call->set_playback_volume(step.volume);
  view.notify();
}

}  // namespace kest::meeting
