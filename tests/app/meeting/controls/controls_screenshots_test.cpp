// The control bar, every menu and both side panels drawn to PNGs in the
// build folder (screenshots/meeting_controls/), for a host and a guest, in a
// window of the meeting window's size, for review by eye.
#include "app/meeting/controls/controls_fixture.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include "app/meeting/controls/menu_layer.hpp"
#include "app/meeting/controls/side_panel.hpp"
#include "app/ui/view.hpp"

namespace kest::meeting::testing {
namespace {

// Serves both as the size of the window and as the bounds given to the menu layer, so the anchors
// below are points in a 1280 by 800 area.
constexpr QSize window_size{1280, 800};

// The name becomes the prefix of the picture's file, as in guest_menu_leave.png, while the role
// goes to the functions that build the bar, the panels and the menus.
struct Who {
  const char* name;
  const char* role;
};

// Draws one picture per call of shoot, each in a new window. What the panels need beyond one
// render lives in the members, so it must be taken out of a window before that window is deleted.
class ControlsScreenshots : public ControlsWidgetTest {
 protected:
  // A stand-in of the meeting window: the stage's fill, the side panel on
  // the right, the bar at the foot and the menu layer over everything.
  void shoot(const QString& file, const std::string& role, std::optional<bool> panel,
             const std::optional<std::pair<MenuContent, OpenMenu::Kind>>& menu, MenuAnchor anchor) {
    // This window is not registered with the base fixture, whose TearDown deletes just what its
    // own show() made, so shoot deletes it at the end.
    auto* window = new ui::Box;
    window->set_column()->set_fill(p.stage);
    auto* middle = new ui::Box;
    middle->set_row();
    auto* stage = new ui::Box;
    stage->set_fill(p.stage);
    middle->add(stage, {}, 1);
    // The optional has three states: empty draws no panel, true the chat and false the
    // participants.
    if (panel) middle->add(side_panel(*panel, role));
    window->add(middle, {}, 1);
    // The comparison panel == true holds just for an open chat, so the bar counts 0 unread
    // messages there and 4 both with the participants panel and with none.
    window->add(render_toolbar(toolbar_model({.participants = 3, .lobby = 2, .role = role, .side_panel = panel,
                                              .unread = panel == true ? 0u : 4u, .mic_live = true}),
                               p, 11, recorder()));
    window->resize(window_size);
    window->show();
    settle();
    // The layer is a direct child of the window and not part of its column, so it can cover the
    // bar and the panel. A child added to a window already shown stays hidden until its own
    // show(), and raise() puts it above its siblings.
    if (menu) {
      auto* layer = render_menu_layer(menu->first, menu_placement(menu->second), anchor, window_size, p, recorder());
      layer->setParent(window);
      layer->move(0, 0);
      layer->show();
      layer->raise();
    }
    settle();
    const QString folder = QDir::currentPath() + "/screenshots/meeting_controls";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/" + file + ".png";
    // A check that does not end the function, so a failed save still reaches the clean-up below.
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    EXPECT_GT(QFileInfo(path).size(), 0);
    // Deleting a widget deletes its children. The kept widgets and the chat input are used again
    // by later pictures or owned by the fixture, so they leave the window first.
    kept_.detach();
    if (input_) input_->setParent(nullptr);
    delete window;
  }

  // Builds the panel with fixed content. Each chat picture replaces the log and the input of the
  // one before, and chat_ owns the log that the raw pointer fills.
  QWidget* side_panel(bool chat, const std::string& role) {
    const bool host = role == "host";
    if (chat) {
      auto* log = new ChatLog;
      chat_.reset(log);
      api::ChatMessage a;
      a.id = 1, a.from_name = "Ann Lee", a.to = "everyone", a.body = "Morning all! Slides are in the doc.";
      a.at = "2026-07-01T07:05:00Z";
      // The other messages are copies of the first with some fields changed, so together they show
      // a message to everyone, a private one with markup in its name and body, a deleted one and
      // one with a file.
      api::ChatMessage b = a;
      b.id = 2, b.from_name = "<b>Bob</b>", b.to = "ann", b.to_name = "Ann Lee", b.body = "<i>html stays text</i>";
      api::ChatMessage c = a;
      // The copy still carries the first message's body, so the picture shows what becomes of the
      // text of a deleted message.
      c.id = 3, c.from_name = "Cy", c.deleted = true;
      api::ChatMessage d = a;
      d.id = 4, d.from_name = "Dee", d.body = "Here it is", d.file = api::ChatFile{"plan.pdf", 1, "/f"};
      for (const api::ChatMessage& message : {a, b, c, d}) log->upsert(message);
      input_.reset(new_chat_input());
      return side_panel_frame(render_chat_panel({*log, false, input_.get()}, kept_, p, recorder()), p);
    }
    // The first row is the user's own, and its last flag stays false even for a host; in the other
    // two rows that flag follows the role. The third row has a very long name, to show how the row
    // copes with it.
    PeoplePanelInputs in;
    in.host = host;
    const std::string cy = "Cyrano de Bergerac with a very long name indeed";
    in.people = {PersonRow{"me", "Ann Lee", person_label("Ann Lee", role, true), false, true, true, false},
                 PersonRow{"bob", "Bob Stone", "Bob Stone (Co-host)", true, false, true, host},
                 PersonRow{"cy", cy, cy, false, false, false, host}};
    // The lobby is filled for the guest too, so that the guest's picture shows what the panel does
    // with waiting people when host is false.
    in.lobby = {{"w1", "Wendy"}, {"w2", "Walt"}};
    return side_panel_frame(render_people_panel(in, kept_, p, recorder()), p);
  }

  SidePanelWidgets kept_;
  std::unique_ptr<ChatLog> chat_;
  ui::ViewHandle<QLineEdit> input_;
};

TEST_F(ControlsScreenshots, BarMenusAndPanelsForHostAndGuest) {
  const std::vector<DeviceEntry> mics{{"kest_null_source", "Null source"}, {"index:1", "Headset microphone"}};
  const std::vector<DeviceEntry> speakers{{"kest_null_sink", "Null sink"}};
  const ParticipantFacts bob{true, false, true, "cohost"};
  for (const Who who : {Who{"host", "host"}, Who{"guest", "attendee"}}) {
    const QString prefix = QString::fromLatin1(who.name) + "_";
    // The middle of the window's width, 40 pixels above its foot: the anchor shared by the menus
    // that open from the middle of the bar.
    const MenuAnchor bar{640, 760};
    shoot(prefix + "bar", who.role, std::nullopt, std::nullopt, {});
    shoot(prefix + "chat_panel", who.role, true, std::nullopt, {});
    shoot(prefix + "people_panel", who.role, false, std::nullopt, {});
    shoot(prefix + "menu_mic", who.role, std::nullopt,
          std::pair{mic_menu({true, mics, speakers, std::nullopt, std::nullopt}), OpenMenu::Kind::Mic},
          {40, 760});
    shoot(prefix + "menu_camera", who.role, std::nullopt,
          std::pair{camera_menu({{{"fake", "Test camera"}}, std::nullopt, std::nullopt, true}), OpenMenu::Kind::Camera},
          {120, 760});
    shoot(prefix + "menu_reactions", who.role, std::nullopt,
          std::pair{reactions_menu({false, false, "yes"}), OpenMenu::Kind::Reactions}, bar);
    shoot(prefix + "menu_more", who.role, std::nullopt, std::pair{more_menu(false, true), OpenMenu::Kind::More}, bar);
    shoot(prefix + "menu_leave", who.role, std::nullopt, std::pair{leave_menu(who.role), OpenMenu::Kind::Leave},
          {1230, 760});
    shoot(prefix + "menu_view", who.role, std::nullopt, std::pair{view_menu(false), OpenMenu::Kind::View}, {1200, 20});
    shoot(prefix + "menu_info", who.role, std::nullopt,
          std::pair{info_menu({"Weekly sync", "123 456 789", "Ann Lee", "h7Pq", "https://kest.example"}),
                    OpenMenu::Kind::Info},
          {20, 20});
    shoot(prefix + "menu_share", who.role, std::nullopt, std::pair{share_menu(), OpenMenu::Kind::Share}, bar);
    shoot(prefix + "menu_quality", who.role, std::nullopt, std::pair{quality_menu(2), OpenMenu::Kind::Quality}, bar);
    // The role is a plain char pointer, so it is made a string first; comparing it with the
    // literal directly would compare addresses.
    if (std::string(who.role) == "host") {
      shoot(prefix + "menu_security", who.role, std::nullopt,
            std::pair{security_menu(call::Meta{.state = api::Json::parse(R"({"locked":true,"chat":"none"})")}),
                      OpenMenu::Kind::Security},
            {520, 760});
      // Drawn over the participants panel, which false selects, with the anchor 30 pixels from the
      // window's right edge, so the picture also shows how the menu is fitted in there.
      shoot(prefix + "menu_participant", who.role, false,
            std::pair{participant_menu("bob", bob, who.role), OpenMenu::Kind::Participant}, {1250, 170});
    }
  }
}

}  // namespace
}  // namespace kest::meeting::testing
