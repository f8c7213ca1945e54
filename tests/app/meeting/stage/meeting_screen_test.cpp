// The meeting window's screen over a meeting view in a scripted call: remote
// cameras reach their tiles, the plan asks for the tiles shown, the Alt
// shortcuts act only in the call, the phases show their screens, and hostile
// names, pictures and counts lay out without overlap at the smallest size.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include "app/meeting/meeting_fixture.hpp"
#include "app/meeting/meeting_window.hpp"
#include "app/meeting/stage/film_actions.hpp"
#include "app/meeting/stage/meeting_screen.hpp"
#include "app/meeting/stage/scene_builder.hpp"
#include "app/meeting/stage/stage_widget.hpp"
#include "app/ui/assets.hpp"

namespace kest::meeting::testing {
namespace {

// A feed holding one picture of a single colour.
std::shared_ptr<call::VideoFeed> solid_feed(QColor colour, std::uint32_t width = 640, std::uint32_t height = 360) {
  auto feed = std::make_shared<call::VideoFeed>();
  // The width is widened to size_t before multiplying, so the byte count is not worked out in 32
  // bits. The default size gives 640 x 360 x 4 = 921600 bytes.
  call::Picture picture{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  for (std::size_t i = 0; i < picture.bgra.size(); i += 4) {
    // Bytes go in the order blue, green, red, alpha; swapping two of them would give the tiles
    // wrong colours in the pixel checks.
    picture.bgra[i] = static_cast<std::uint8_t>(colour.blue());
    picture.bgra[i + 1] = static_cast<std::uint8_t>(colour.green());
    picture.bgra[i + 2] = static_cast<std::uint8_t>(colour.red());
    picture.bgra[i + 3] = 255;
  }
  feed->store(std::move(picture));
  return feed;
}

// The sid is the key under which a test registers this camera's feed with the call.
call::ParticipantView camera_person(const std::string& identity, const std::string& sid) {
  call::ParticipantView person{.identity = identity, .name = identity};
  person.publications.push_back({.sid = sid, .name = "camera", .source = call::TrackSource::Camera});
  return person;
}

// The window owns the screen as its child, so deleting `window_` deletes both, and `screen_` must
// not be used after that.
class MeetingScreenTest : public MeetingTest {
 protected:
  void SetUp() override {
    MeetingTest::SetUp();
    // A static initialiser runs once per process, so the fonts are registered by the first test
    // and not again by later ones.
    static const bool fonts = (assets::register_fonts(), true);
    (void)fonts;
  }
  void TearDown() override {
    // The screen works on a view from the base fixture, so it has to go before the base is torn
    // down.
    delete window_;
    window_ = nullptr;
    MeetingTest::TearDown();
  }

  MeetingScreen* screen_for(MeetingView& view, QSize size) {
    // The old pointer is overwritten, not deleted: a test that wants a second screen deletes
    // `window_` first.
    window_ = new QWidget;
    window_->resize(size);
    screen_ = new MeetingScreen(view, window_);
    screen_->setGeometry(QRect(QPoint(0, 0), size));
    window_->show();
    // Draws at once, so the caller finds the scene and the child widgets in place on return
    // instead of waiting for a frame.
    screen_->redraw_now();
    return screen_;
  }

  // Ticks the frame timer until `done`.
  bool tick_until(const std::function<bool()>& done) {
    // Every try moves the fixture's clock by 40 ms before asking, so frames and timed notices
    // advance with the tries and not with real time.
    return wait_until([&] {
      clock_->advance(40ms);
      return done();
    });
  }

  QWidget* window_ = nullptr;
  MeetingScreen* screen_ = nullptr;
};

TEST_F(MeetingScreenTest, RemoteCamerasAppearInTheirTilesAndArePlanned) {
  MeetingView& view = in_call_view();
  const std::vector<std::pair<std::string, QColor>> people = {
      {"bob", QColor(220, 40, 40)}, {"cy", QColor(40, 200, 60)}, {"di", QColor(30, 60, 230)}};
  std::vector<call::ParticipantView> remote;
  for (const auto& [identity, colour] : people) {
    remote.push_back(camera_person(identity, identity + "-cam"));
    call_->set_video_feed(identity + "-cam", solid_feed(colour));
  }
  call_->set_remote_participants(remote);
  MeetingScreen* screen = screen_for(view, {1280, 800});
  // People and feeds are in place before the event is pushed, so whoever reacts to it finds all
  // three cameras.
  call_->push({call::CallEvent::ParticipantsChanged{}});
  // One feed for each remote camera; the user shows none and adds nothing to the count.
  ASSERT_TRUE(tick_until([&] { return view.state().feeds.size() == people.size(); }));
  screen->redraw_now();
  // The image has the stage's own size, so a tile's rectangle can be used directly as pixel
  // coordinates.
  QImage shot(screen->stage()->size(), QImage::Format_ARGB32_Premultiplied);
  screen->stage()->render(&shot);
  int checked = 0;
  for (const TileScene& tile : screen->stage()->scene().tiles) {
    for (const auto& [identity, colour] : people) {
      if (tile.name != QString::fromStdString(identity)) continue;
      // The feeds are one flat, opaque colour, so the centre must match exactly even after
      // scaling.
      EXPECT_EQ(shot.pixelColor(tile.rect.center().toPoint()), colour) << identity;
      ++checked;
    }
  }
  // Without this count the loops would also pass when no tile carried one of the names.
  EXPECT_EQ(checked, 3);
  // The last plan holds the four tiles, all in high quality (a page of four).
  ASSERT_TRUE(call_->wait_for_operation("request_videos", 5s));
  // The last request is the one that counts, as earlier ones may have been made before all the
  // tiles were there. Entries read "identity:quality", and their order is not checked.
  const auto plan = call_->operations("request_videos").back().args;
  EXPECT_EQ(plan.size(), 4u);
  for (const char* wanted : {"bob:true", "cy:true", "di:true"})
    EXPECT_NE(std::find(plan.begin(), plan.end(), wanted), plan.end()) << wanted;
}

// Records the regions a widget paints.
class PaintLog : public QObject {
 public:
  QRegion painted;
  bool eventFilter(QObject*, QEvent* event) override {
    // Regions add up over all paints until the filter is removed, so a single paint outside the
    // tile is enough to show in the bounds.
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    // False passes the event on; returning true would swallow the paint and the stage would never
    // draw.
    return false;
  }
};

TEST_F(MeetingScreenTest, ANewCameraPictureRepaintsOnlyItsTile) {
  MeetingView& view = in_call_view();
  // The feeds are kept by name so that the test can later store a new picture in bob's alone.
  std::map<std::string, std::shared_ptr<call::VideoFeed>> feeds;
  std::vector<call::ParticipantView> remote;
  for (const char* identity : {"bob", "cy", "di"}) {
    remote.push_back(camera_person(identity, std::string(identity) + "-cam"));
    feeds[identity] = solid_feed(QColor(200, 60, 60));
    call_->set_video_feed(std::string(identity) + "-cam", feeds[identity]);
  }
  call_->set_remote_participants(remote);
  MeetingScreen* screen = screen_for(view, {1280, 800});
  call_->push({call::CallEvent::ParticipantsChanged{}});
  ASSERT_TRUE(tick_until([&] { return view.state().feeds.size() == 3; }));
  StageWidget* stage = screen->stage();
  // Both conditions must hold at the same moment, with the event loop turned in between, since a
  // picture that finishes scaling still has to be painted.
  auto settled = [&] {
    return wait_until([&] {
      QCoreApplication::processEvents();
      return stage->scaling_idle() && stage->pending_region().isEmpty();
    });
  };
  ASSERT_TRUE(settled());
  // The joins' notices leave on the clock that tick_until moves, and a notice
  // leaving repaints the whole stage: let them go before watching.
  ASSERT_TRUE(tick_until([&] { return stage->scene().notices.empty(); }));
  // The notices leaving have queued a repaint of the whole stage; it has to be over before the log
  // starts, or it would count against the tile.
  ASSERT_TRUE(settled());
  QRect bob;
  for (const TileScene& tile : stage->scene().tiles)
    if (tile.name == "bob") bob = pixel_box(tile.rect);
  ASSERT_FALSE(bob.isEmpty());

  PaintLog log;
  stage->installEventFilter(&log);
  // The count changes when the view takes in a new picture, so a later difference shows that the
  // stored one has arrived.
  const std::uint64_t before = view.state().feeds.at("bob:cam").count;
  // All bytes are 255, an opaque white of the same size as before, so only the contents change and
  // not the layout.
  call::Picture picture{std::vector<std::uint8_t>(640 * 360 * 4, 255), 640, 360};
  feeds["bob"]->store(std::move(picture));
  ASSERT_TRUE(tick_until([&] { return view.state().feeds.at("bob:cam").count != before; }));
  // The screen has drawn the new picture's scene, the scaled picture is in
  // and painted; then a few more turns for any paint still queued.
  auto bob_picture = [&] {
    // The cache key identifies an image's contents, so equal keys mean that the tile holds the
    // very image the view holds, not the previous one.
    for (const TileScene& tile : stage->scene().tiles)
      if (tile.name == "bob") return tile.picture.cacheKey();
    // No tile, no key. The type is spelled out because both returns of the lambda must have the
    // one that `cacheKey` gives.
    return qint64{0};
  };
  // The log must be non-empty too: otherwise the wait could end before the new picture was
  // painted, and the bounds below would be those of nothing.
  ASSERT_TRUE(wait_until([&] {
    QCoreApplication::processEvents();
    return bob_picture() == view.state().feeds.at("bob:cam").image.cacheKey() && stage->scaling_idle() &&
           stage->pending_region().isEmpty() && !log.painted.isEmpty();
  }));
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  stage->removeEventFilter(&log);
  EXPECT_TRUE(bob.contains(log.painted.boundingRect()))
      << "painted " << log.painted.boundingRect().x() << "," << log.painted.boundingRect().y() << " "
      << log.painted.boundingRect().width() << "x" << log.painted.boundingRect().height();
}

TEST_F(MeetingScreenTest, AltShortcutsOnlyInTheCall) {
  server_.on("POST", "/api/m/c1/do", Reply::json("{}"));
  MeetingView& prejoin = prejoined_view();
  MeetingScreen* screen = screen_for(prejoin, {1280, 800});
  const bool mic_before = prejoin.state().mic_on;
  // Alt+A is the microphone key in the call, as the end of this test shows; on the pre-join screen
  // it must leave the choice as it was.
  QTest::keyClick(screen, Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(prejoin.state().mic_on, mic_before);
  // `screen_for` overwrites the pointer, so the first window is deleted here.
  delete window_;
  window_ = nullptr;

  MeetingView& view = in_call_view();
  screen = screen_for(view, {1280, 800});
  QTest::keyClick(screen, Qt::Key_H, Qt::AltModifier);
  EXPECT_EQ(view.state().side_panel, std::optional<bool>(true));
  // Shift does not get in the way of an Alt shortcut: this one still acts and shuts the panel that
  // Alt+H opened.
  QTest::keyClick(screen, Qt::Key_U, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(view.state().side_panel, std::optional<bool>(false));
  // Ctrl+Alt is how Windows reports AltGr, used for typing characters, so it must not count as
  // Alt. The panel is shut at this point and has to stay so.
  QTest::keyClick(screen, Qt::Key_U, Qt::AltModifier | Qt::ControlModifier);
  EXPECT_EQ(view.state().side_panel, std::optional<bool>(false));
  QTest::keyClick(screen, Qt::Key_Y, Qt::AltModifier);
  // The request goes out after the key press returns, so the test waits for it before reading the
  // body.
  ASSERT_TRUE(wait_until([&] { return !sent("/api/m/c1/do").empty(); }));
  EXPECT_NE(sent("/api/m/c1/do").back().find(R"("value":true)"), std::string::npos);
  // The same key that did nothing before joining now reaches the call.
  QTest::keyClick(screen, Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(call_->wait_for_operation("set_microphone", 5s));
}

// The name is missing: the error comes with a rebuilt screen, and what the
// user types next still goes into the name.
TEST_F(MeetingScreenTest, ThePreJoinNameKeepsTheFocusAfterItsError) {
  MeetingView& view = prejoined_view();
  screen_for(view, {1280, 800});
  window_->activateWindow();
  // Qt gives the keyboard focus only within an active window, so without this wait `hasFocus`
  // below might never become true.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  // The input belongs to the view's state and not to the screen, which is why the pointer stays
  // good when the screen is rebuilt.
  QLineEdit* name = view.state().name_input.get();
  ASSERT_NE(name, nullptr);
  name->clear();
  name->setFocus();
  ASSERT_TRUE(wait_until([&] { return name->hasFocus(); }));
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_EQ(view.state().prejoin_error, "Enter your name to join.");
  // Rebuilds the form now, with the error in it; the input is moved into the new form and has to
  // get its focus back.
  screen_->redraw_now();
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), name);
  // The keys go to whatever has the focus, as a user's would, not to the input by name.
  QTest::keyClicks(QApplication::focusWidget(), "Ann");
  EXPECT_EQ(name->text(), "Ann");
}

TEST_F(MeetingScreenTest, EachPhaseShowsItsScreen) {
  MeetingView& view = prejoined_view();
  MeetingScreen* screen = screen_for(view, {1280, 800});
  EXPECT_NE(screen->findChild<QWidget*>("join-now"), nullptr);
  EXPECT_NE(screen->findChild<QWidget*>("pre-mic"), nullptr);
  // The phase is written straight into the state, so no server answer is needed; `redraw_now` then
  // makes the screen follow it.
  view.state().phase = phase::Waiting{""};
  screen->redraw_now();
  // Replaced widgets are deleted later, and `findChild` still finds them until then, so the
  // deletions are delivered before looking for what must be gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(screen->findChild<QWidget*>("join-now"), nullptr);
  ASSERT_NE(screen->findChild<QWidget*>("lobby-detail"), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>("lobby-detail")->accessibleName(), "The host will let you in soon.");
  EXPECT_NE(screen->findChild<QWidget*>("leave-waiting"), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>("close-window"), nullptr);
  view.state().phase = phase::Ended{"You left the meeting", ""};
  screen->redraw_now();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(screen->findChild<QWidget*>("close-window"), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>("leave-waiting"), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>("lobby-detail"), nullptr);
  // The name input survives the change of screens.
  ASSERT_TRUE(view.state().name_input);
  // The text typed before joining is still there after three phases, because the input outlives
  // the form that showed it.
  EXPECT_EQ(view.state().name_input->text(), "Ann");
}

// One rectangle is shrunk by 0.01 on each side so that rounding is not taken for overlap: an edge
// at 100.005 against a neighbour starting at 100 becomes 99.995 and passes.
bool overlap(const QRectF& a, const QRectF& b) { return a.adjusted(0.01, 0.01, -0.01, -0.01).intersects(b); }

TEST_F(MeetingScreenTest, HostileNamesPicturesAndCountsAtTheSmallestSize) {
  MeetingView& view = in_call_view();
  MeetingState& state = view.state();
  // One unbroken word of 500 wide letters: it offers no place to wrap, so it has to be cut to fit.
  const std::string long_name(500, 'W');
  // The other names bring right-to-left script, characters outside the 16-bit range, which take
  // two QChars each, and a control character that reverses the direction of the text after it.
  const std::vector<std::string> names = {long_name, "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
                                          "\U0001F600\U0001F680 party", "\u202E\u0645\u0631\u062D\u0628\u0627"};
  state.participants.resize(1000);
  // People are written into the state directly, past the call. The four names repeat, so p0 has
  // the long one, p1 the right-to-left one, p2 the emoji and p3 the reversed one.
  for (std::size_t i = 0; i < state.participants.size(); ++i) {
    MeetingParticipant& p = state.participants[i];
    p.identity = "p" + std::to_string(i);
    p.name = names[i % names.size()];
    p.is_me = i == 0;
    p.camera = true;
    // The feed exists but holds no picture: a camera that is on with nothing received yet.
    p.video = std::make_shared<call::VideoFeed>();
  }
  // p1 has an entry with a null image, so its size is zero and must not be divided by. p2's image
  // is 1 by 8192, the extreme for fitting a picture into a tile. The others have no entry at all.
  state.feeds["p1:cam"] = Feed{QImage(), 1};
  state.feeds["p2:cam"] = Feed{QImage(1, 8192, QImage::Format_RGB32), 1};
  state.feeds["p2:cam"].image.fill(Qt::green);
  state.choices.gallery_size = 49;
  MeetingScreen* screen = screen_for(view, {MeetingWindowOptions::min_width, MeetingWindowOptions::min_height});
  for (const bool speaker : {false, true}) {
    state.speaker_view = speaker;
    screen->redraw_now();
    const auto& tiles = screen->stage()->scene().tiles;
    // With no tiles the pair loops below would pass without comparing anything.
    EXPECT_FALSE(tiles.empty());
    for (std::size_t i = 0; i < tiles.size(); ++i)
      for (std::size_t j = i + 1; j < tiles.size(); ++j)
        EXPECT_FALSE(overlap(tiles[i].rect, tiles[j].rect)) << i << ", " << j;
    QImage shot(screen->size(), QImage::Format_ARGB32_Premultiplied);
    // No pixel is checked; the point is that painting these names and pictures runs through.
    screen->render(&shot);
  }
}

}  // namespace
}  // namespace kest::meeting::testing

namespace kest::meeting::testing {
namespace {

// Every screen of the window drawn to PNG files under screenshots/meeting/ in
// the build folder, at 1920 x 1080 and at the smallest window, for review by
// eye. Checks only that each file was written.
class MeetingScreenshots : public MeetingScreenTest {
 protected:
  // Each shot gets a window of its own, so nothing from the shot before can show in it. The state
  // is not touched: the caller sets it up first and clears it afterwards.
  void shoot(MeetingView& view, QSize size, const QString& name) {
    delete window_;
    window_ = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MeetingScreen* screen = screen_for(view, size);
    screen->redraw_now();
    // Widgets replaced by the redraw are still children of the window until their deletion is
    // delivered, and would be in the picture.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    const QString folder = QDir::currentPath() + "/screenshots/meeting";
    // This assertion leaves only this helper; the test goes on with the next shot.
    ASSERT_TRUE(QDir().mkpath(folder));
    // The size is part of the name, as in speaker_1920x1080.png, so the two rounds of the test do
    // not overwrite each other.
    const QString path = folder + QString("/%1_%2x%3.png").arg(name).arg(size.width()).arg(size.height());
    EXPECT_TRUE(window_->grab().save(path)) << path.toStdString();
  }

  static QImage picture(QColor colour, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, colour);
    gradient.setColorAt(1, colour.darker(250));
    // A new QImage has undefined contents, so the fill must cover all of it.
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    // A circle a quarter of the height in radius, in the middle: it stays round only if the
    // picture is scaled evenly.
    painter.drawEllipse(QPointF(width / 2.0, height / 2.0), height / 4.0, height / 4.0);
    return image;
  }

  // `count` people, the user first; every third has a camera picture.
  static void populate(MeetingState& state, std::size_t count) {
    const char* names[] = {"Ann Lee", "Bob Stone", "Chidi Okafor", "Dana Wu", "Élodie Martin", "Farid Haddad",
                           "Greta Berg", "Hiro Tanaka", "Ines Costa", "Jon Park"};
    // Only people and feeds are emptied here. Notices, particles, the banner and the meeting's
    // state stay, so the test resets those itself.
    state.participants.clear();
    state.feeds.clear();
    for (std::size_t i = 0; i < count; ++i) {
      MeetingParticipant p;
      // The first identity must be "me", the one to which the test gives the host role.
      p.identity = i == 0 ? "me" : "p" + std::to_string(i);
      p.name = names[i % std::size(names)];
      p.is_me = i == 0;
      // The microphone is off for indexes 2, 6, 10 and so on, so that both states show once there
      // are three people.
      p.mic_on = i % 4 != 2;
      p.speaking = i == 1;
      if (i == 2) p.hand = "1";
      if (i == 3) p.feedback = "slow";
      // Indexes 1, 4, 7 and so on get a camera, with a feed entry under the identity plus ":cam".
      // The hue steps by 37 degrees and wraps: 37 for p1, 148 for p4, 10 for p10.
      if (i % 3 == 1) {
        p.camera = true;
        p.video = std::make_shared<call::VideoFeed>();
        state.feeds[p.identity + ":cam"] = Feed{picture(QColor::fromHsv(static_cast<int>(i * 37 % 360), 150, 210), 640, 360), 1};
      }
      state.participants.push_back(std::move(p));
    }
    // p4 exists only from five people on.
    if (count > 4) state.reactions["p4"] = RecentReaction{"\U0001F389", std::chrono::steady_clock::now()};
  }
};

TEST_F(MeetingScreenshots, EveryScreenAtTheLargeAndTheSmallestSize) {
  MeetingView& prejoin = prejoined_view();
  MeetingView& view = in_call_view();
  for (const QSize size : {QSize(1920, 1080), QSize(MeetingWindowOptions::min_width, MeetingWindowOptions::min_height)}) {
    // The round before ended in the Ended phase, so the second size has to set this one again.
    prejoin.state().phase = phase::PreJoin{};
    shoot(prejoin, size, "prejoin");
    prejoin.state().phase = phase::Waiting{""};
    shoot(prejoin, size, "lobby");
    prejoin.state().phase = phase::Ended{"The meeting has ended", "The host ended this meeting for everyone."};
    shoot(prejoin, size, "end");

    MeetingState& state = view.state();
    // Undoes what the previous round set, such as the film, before the plain gallery is drawn
    // again.
    state.meta.state = call::Json::object();
    state.film_states.clear();
    state.meta.topic = "Quarterly planning";
    state.meta.started = "2026-01-01T09:00:00Z";
    state.meta.roles["me"] = "host";
    // From a single person up to 49, which is exactly one full page at the gallery size set below.
    for (const std::size_t count : {1u, 2u, 9u, 49u}) {
      populate(state, count);
      state.choices.gallery_size = 49;
      shoot(view, size, QString("gallery_%1").arg(count));
    }
    // Builds the people anew, which also clears the share and the film title that later shots put
    // on one of them.
    populate(state, 12);
    state.speaker_view = true;
    state.active_speaker = "p1";
    push_notice(state.notices, "Bob Stone raised a hand", std::chrono::steady_clock::now());
    shoot(view, size, "speaker");
    // The notice and the speaker view would otherwise be seen in the share shots that follow.
    state.notices.clear();
    state.speaker_view = false;

    // Index 2 is p2, which has no camera, so the share is the only picture from this person. The
    // feed key below must carry the same identity.
    state.participants[2].sharing = true;
    state.participants[2].screen = std::make_shared<call::VideoFeed>();
    state.participants[2].share_size = {1920, 1080};
    state.feeds["p2:screen"] = Feed{picture(QColor(40, 90, 160), 1920, 1080), 1};
    shoot(view, size, "share");

    state.meta.state = call::Json::parse(R"({"theater":true,"recording":{"by":"me"},"locked":true})");
    state.host_ask.reset();
    const auto now = std::chrono::steady_clock::now();
    // The nine particles start 300 ms apart, from now back to 2.4 seconds ago, so one still
    // picture shows them at different stages. Their third value runs from 0.1 to 0.82.
    for (int i = 0; i < 9; ++i)
      state.particles.push_back({"\u2764\uFE0F", now - std::chrono::milliseconds(300 * i), 0.1f + 0.09f * i,
                                 20.0f + 2 * i, 30.0f - 7 * i, 3.0f, 0.1f});
    state.banner = ShownBanner{{"Bob Stone", "Bob Stone", "\u2764\uFE0F"}, now - 1s};
    shoot(view, size, "theater_share");

    // The share and its picture stay as they are; the title alone makes it a film, and the film's
    // state is filed under the sharer's identity.
    state.participants[2].film_title = "Big Buck Bunny";
    state.film_states["p2"] = FilmState{now - 2s, 75.5, 596.0, true, false};
    shoot(view, size, "theater_film");

    // Ends the share and drops its feed, so the theater is drawn with nothing to present.
    state.participants[2].sharing = false;
    state.participants[2].screen.reset();
    state.particles.clear();
    state.banner.reset();
    shoot(view, size, "theater_marquee");

    state.meta.state = call::Json::object();
    state.host_ask = "video";
    shoot(view, size, "ask");
    // Cleared again, or the question would lie over the gallery shots of the next size.
    state.host_ask.reset();
  }
}

}  // namespace
}  // namespace kest::meeting::testing

namespace kest::meeting::testing {
namespace {

// The services made here replace the player check and the file dialog, so the tests need neither
// an installed player nor a user.
class FilmStartTest : public MeetingTest {
 protected:
  FilmServices services(bool present, std::optional<std::filesystem::path> chosen) {
    FilmServices made;
    made.player_present = [present] { return present; };
    // `done` is called before the chooser returns, with no value for a cancelled dialog. The
    // lambda counts through `this`, so the services must not outlive the test.
    made.choose_file = [this, chosen](QWidget*, std::function<void(std::optional<std::filesystem::path>)> done) {
      ++chooser_opened_;
      done(chosen);
    };
    return made;
  }
  int chooser_opened_ = 0;
};

TEST_F(FilmStartTest, MissingPlayerShowsTheNoticeAndNoChooser) {
  MeetingView& view = in_call_view();
  // A file is on offer, so the count of zero openings below shows that the player is checked
  // before the chooser is shown.
  play_film(view, nullptr, services(false, std::filesystem::path("/tmp/a.mp4")));
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }));
  EXPECT_EQ(notice_texts(view).back(), missing_player_text);
  EXPECT_EQ(chooser_opened_, 0);
  EXPECT_TRUE(call_->operations("share_film").empty());
}

TEST_F(FilmStartTest, CancelledChooserChangesNothing) {
  MeetingView& view = in_call_view();
  play_film(view, nullptr, services(true, std::nullopt));
  ASSERT_TRUE(wait_until([&] { return chooser_opened_ == 1; }));
  // One more turn of the event loop, so that anything the cancelled chooser set off would have
  // happened before the checks that nothing did.
  QCoreApplication::processEvents();
  EXPECT_TRUE(call_->operations("share_film").empty());
  EXPECT_TRUE(view.state().notices.empty());
}

TEST_F(FilmStartTest, ChosenFileIsSharedAndAFailureShown) {
  MeetingView& view = in_call_view();
  // Set before the film starts, as it applies to the next `share_film`; its text is what the user
  // must see, word for word.
  call_->fail_next("share_film", "That file can't be read as a video.");
  play_film(view, nullptr, services(true, std::filesystem::path("/tmp/clip.b.mp4")));
  // The start runs through the event loop, so wait while it turns.
  ASSERT_TRUE(wait_until([&] { return !view.state().notices.empty(); }));
  EXPECT_EQ(notice_texts(view).back(), "That file can't be read as a video.");
  // Exactly one attempt: a failed start is not tried again.
  ASSERT_EQ(call_->operations("share_film").size(), 1u);
  EXPECT_EQ(call_->operations("share_film").front().args.front(), "/tmp/clip.b.mp4");
  // No film runs, so nothing is announced.
  EXPECT_TRUE(call_->operations("send_data").empty());
}

TEST_F(FilmStartTest, MuteRemembersAndRestores) {
  MeetingView& view = in_call_view();
  view.state().volume = 0.6f;
  // The current volume is passed in and decides the direction: 0.6 is remembered and replaced by
  // 0, then 0 brings the remembered value back.
  film_mute(view, view.state().volume);
  EXPECT_EQ(view.state().volume, 0);
  EXPECT_EQ(view.state().volume_before_mute, 0.6f);
  film_mute(view, view.state().volume);
  // Comparing floats exactly is right here, since the value is stored and copied back, never
  // computed.
  EXPECT_EQ(view.state().volume, 0.6f);
  // One operation for the mute and one for the restore; the first carries the volume as the text
  // "0".
  ASSERT_TRUE(wait_until([&] { return call_->operations("set_playback_volume").size() == 2; }));
  EXPECT_EQ(call_->operations("set_playback_volume").front().args.front(), "0");
  // Without a film, play, back and stop leave the call alone.
  film_play(view);
  film_back(view);
  EXPECT_TRUE(call_->operations("send_data").empty());
}

}  // namespace
}  // namespace kest::meeting::testing
