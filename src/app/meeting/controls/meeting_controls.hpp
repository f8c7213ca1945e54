#pragma once
// The meeting window's controls over one meeting view: what the window's
// render asks for on every frame (the control bar in the call, the side
// panel when one is open, the menu layer when a menu is open), and every
// click of them carried out on the view. The window keeps one of these
// beside its view and hands its parts to the meeting screen. Renders come
// with every video frame, so each part is handed back as it was while what
// it is drawn from is unchanged, and the side panel is brought up to date in
// place: focus, caret, selection and hover survive. It holds those widgets
// and nothing of the meeting's state. UI thread only.
//
//   auto* controls = new MeetingControls(view, window);
//   controls->attach_to(screen);
//   // before the window deletes the screen:
//   controls->detach_kept();

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSize>

#include "app/meeting/controls/control_handler.hpp"
#include "app/meeting/controls/menu_content.hpp"
#include "app/meeting/controls/menu_layer.hpp"
#include "app/meeting/controls/side_panel.hpp"
#include "app/meeting/controls/toolbar_model.hpp"
#include "app/meeting/meeting_view.hpp"
#include "app/ui/box.hpp"
#include "app/ui/palette.hpp"

namespace kest::meeting {

// The microphones or the speakers of the call's platform audio, in its
// order; empty without a call or without platform audio.
std::vector<DeviceEntry> call_audio_devices(const call::Call* call, call::PlatformAudio::Direction direction);
// The computer's cameras, the synthetic one first with KEST_FAKE_CAMERA=1.
std::vector<DeviceEntry> system_camera_list();

class MeetingScreen;

class MeetingControls : public QObject {
  Q_OBJECT
 public:
  using CameraList = std::function<std::vector<DeviceEntry>()>;

  explicit MeetingControls(MeetingView& view, QObject* parent = nullptr, CameraList cameras = system_camera_list);

  // The film row of the Share menu runs this (the stage's film picker).
  void set_play_film(std::function<void()> play_film) { play_film_ = std::move(play_film); }
  // Hands the bar, the side panel and the menus to `screen`, which asks for
  // them as it redraws, and starts films from the Share menu with the
  // screen's film services. The controls must outlive the screen's redraws.
  void attach_to(MeetingScreen& screen);

  // ---- drawn by the window's render ----
  // Each hands back the widget it made last while its inputs are unchanged;
  // the caller owns what it is given and deletes a widget that is replaced.
  ui::Box* render_toolbar(const palette::Palette& p, double corner_radius);
  // 340 px wide; null while no side panel is open.
  QWidget* render_side_panel(const palette::Palette& p);
  // The backdrop and the open menu's panel; null while no menu is open.
  MenuLayer* render_menus(const palette::Palette& p, QSize viewport);
  // Takes the widgets the side panel keeps (its lists, the chat input) out of
  // the tree they were drawn into, before the window deletes that tree.
  void detach_kept();

  // Carries out a click: `source` is the widget clicked, in the meeting window.
  void perform(const ControlAction& action, QWidget* source);

  // ---- handlers other controls of the window call ----
  void toggle_menu(OpenMenu menu, MenuAnchor at);
  void toggle_side_panel(bool chat);
  void on_share_click(MenuAnchor at);
  void on_leave_click(MenuAnchor at, QWidget* window);
  void leave_and_close(QWidget* window);
  void end_and_close(QWidget* window);
  void next_gallery_page();
  void previous_gallery_page();

  // The content of the open menu, or none; read off the view as it stands.
  std::optional<MenuContent> open_menu_content() const;

 private:
  MeetingState& state() const { return view_->state(); }
  std::string own_role() const;
  // Starts listing the open device menu's devices on the I/O runtime when
  // that menu (or the call it lists for) is new since the last render.
  void list_devices_on_open();
  void close_menu();
  void run_row(const ControlAction& action, QWidget* source);

  QPointer<MeetingView> view_;
  CameraList cameras_;
  std::function<void()> play_film_;
  // What each part was last made from, and the part.
  struct ShownBar {
    BarInputs inputs;
    double corner_radius = 0;
    palette::Palette palette;
    QPointer<ui::Box> bar;
  };
  struct ShownMenu {
    MenuContent content;
    OpenMenu menu;
    MenuAnchor anchor;
    QSize viewport;
    palette::Palette palette;
    QPointer<MenuLayer> layer;
  };
  ShownBar bar_;
  ShownMenu menu_;
  // The device menus show the lists taken as they opened: listing asks the
  // sound server and the cameras, far too slow for a render.
  struct DeviceLists {
    std::vector<DeviceEntry> microphones;
    std::vector<DeviceEntry> speakers;
    std::vector<DeviceEntry> cameras;
  };
  DeviceLists devices_;
  std::optional<std::pair<OpenMenu::Kind, const call::Call*>> listed_for_;
  bool was_in_call_ = false;
  KeptSidePanel side_panel_;
};

// The toggles of the window's one open menu and of the side panel, for the
// bar's buttons and the window's other controls and shortcuts alike.
void toggle_menu(MeetingView& view, OpenMenu menu, MenuAnchor at);
void toggle_side_panel(MeetingView& view, bool chat);

// The pointer's position in `widget`'s window, where a toggled menu is anchored.
MenuAnchor pointer_in_window(const QWidget* widget);
// Full screen, or back from it.
void fullscreen_click(QWidget* window);

}  // namespace kest::meeting
