// The engine log comes before Xlib, whose macros (None) clash with its names.
#include "engine/logging.hpp"
#include "engine/capture/x11/x11_screen_capturer.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/capture/x11/x_error_trap.hpp"

namespace kest::engine {
namespace {

constexpr const char* kX11ScreenCapturerFile = "x11_screen_capturer.cpp";

// A segment of shared memory mapped into this process; frames keep it
// mapped after the capturer has moved on to another one.
struct SharedSegment {
  // The address stays null until shmat succeeds, so the destructor unmaps only what was really
  // mapped.
  int id = -1;
  uint8_t* address = nullptr;
  ~SharedSegment() {
    if (address != nullptr) shmdt(address);
  }
};

// The one pixel layout the frames are made of: 32 bits a pixel, blue in the
// lowest byte, stored least significant byte first.
bool is_bgra(const XImage& image) {
  // With these masks and the least significant byte first, the pixel value 0x00112233 lies in
  // memory as 33 22 11 00, which is blue, green, red and the unused byte.
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
         image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

}  // namespace

// An XImage bound to a segment that the server is attached to. grab_shared sets image only after
// the attach has succeeded, so one given up halfway is destroyed without a detach.
struct X11ScreenCapturer::SharedImage {
  Display* display = nullptr;
  // The XImage keeps a pointer to this struct, so a SharedImage must stay at one address; it lives
  // on the heap and only its unique_ptr moves.
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  std::shared_ptr<SharedSegment> segment;

  ~SharedImage() {
    if (image == nullptr) return;
    XShmDetach(display, &info);
    image->data = nullptr;  // the segment's, unmapped by its last holder
    XDestroyImage(image);
  }
};

// Gives null both in a Wayland session and when the X display cannot be opened. An X server inside
// a Wayland session does not see native Wayland windows, so it is not tried. An empty
// WAYLAND_DISPLAY counts as not set.
std::unique_ptr<DesktopCapturer> create_screen_capturer(const DesktopCaptureOptions& options) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') {
    logging::log(LoggingSeverity::Info, kX11ScreenCapturerFile, "Screen capture is not available in a Wayland session");
    return nullptr;
  }
  return X11ScreenCapturer::open(options);
}

std::unique_ptr<X11ScreenCapturer> X11ScreenCapturer::open(const DesktopCaptureOptions& options) {
  static std::once_flag threads;
  // XInitThreads has to run before the other Xlib calls, hence before XOpenDisplay below; the flag
  // makes later capturers skip it.
  std::call_once(threads, [] { XInitThreads(); });
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    logging::log(LoggingSeverity::Warning, kX11ScreenCapturerFile, "Screen capture: cannot open the X display {}",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY is not set)");
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<X11ScreenCapturer>(new X11ScreenCapturer(display, options));
}

// Takes over the display, which the destructor closes. The extensions are probed first because
// read_screens depends on has_randr_.
X11ScreenCapturer::X11ScreenCapturer(Display* display, const DesktopCaptureOptions& options)
    : display_(display), root_(DefaultRootWindow(display)), options_(options) {
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // XRRGetMonitors came with RandR 1.5, so a server with 1.4 is treated as having no RandR at all,
  // while 1.5 and 2.0 pass.
  if (XRRQueryExtension(display_, &randr_event_base_, &error_base) && XRRQueryVersion(display_, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    has_randr_ = true;
    // Asks for the events that handle_events looks for; without them screens_ would keep an
    // outdated layout.
    XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
  }
  int event_base = 0;
  // Also false when the options do not ask for the pointer, so capture_frame has just this one
  // flag to test.
  has_xfixes_ = options_.prefer_cursor_embedded && XFixesQueryExtension(display_, &event_base, &error_base);
  // Only a first answer: a display on another machine can offer the extension too, and grab_shared
  // clears the flag when attaching fails.
  has_shm_ = XShmQueryExtension(display_);
  read_screens();
}

X11ScreenCapturer::~X11ScreenCapturer() {
  // Detaching needs the connection, so the image goes before the display is closed. Frames still
  // held elsewhere own their pixels without it and stay readable.
  image_.reset();
  XCloseDisplay(display_);
}

void X11ScreenCapturer::read_screens() {
  const int screen = DefaultScreen(display_);
  desktop_ = {kFullDesktopId, "", 0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  screens_.clear();
  if (!has_randr_) return;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(display_, monitors[i].name);
    // The atom of the monitor's name serves as the id, so a selection survives a new layout: a
    // monitor that moves from x 0 to x 1920 is still found under the same id.
    screens_.push_back({static_cast<int64_t>(monitors[i].name), name ? name : "", monitors[i].x, monitors[i].y,
                        monitors[i].width, monitors[i].height});
    if (name != nullptr) XFree(name);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
}

// Empties the event queue without blocking, since XNextEvent is called only while XPending reports
// something. Several screen changes in a row lead to a single new reading of the screens.
void X11ScreenCapturer::handle_events() {
  bool changed = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (has_randr_ && event.type == randr_event_base_ + RRScreenChangeNotify) {
      // Refreshes Xlib's own copy of the screen size, which DisplayWidth and DisplayHeight return
      // in read_screens; without it the full desktop would keep its old size.
      XRRUpdateConfiguration(&event);
      changed = true;
    }
  }
  if (changed) {
    image_.reset();
    read_screens();
  }
}

bool X11ScreenCapturer::get_source_list(SourceList* sources) {
  handle_events();
  sources->clear();
  // The full desktop is listed only when there are no monitors to list, yet select_source accepts
  // its id in either case.
  if (screens_.empty()) {
    sources->push_back({kFullDesktopId, desktop_.title, kFullDesktopId});
    return true;
  }
  for (auto& screen : screens_) sources->push_back({screen.id, screen.title, screen.id});
  return true;
}

bool X11ScreenCapturer::select_source(int64_t id) {
  handle_events();
  if (id != kFullDesktopId &&
      std::none_of(screens_.begin(), screens_.end(), [&](const Area& area) { return area.id == id; })) {
    logging::log(LoggingSeverity::Warning, kX11ScreenCapturerFile,
                 "Screen capture: there is no screen {}; the selection stays", id);
    return false;
  }
  selected_ = id;
  image_.reset();
  return true;
}

// Searches by id on each call because read_screens replaces the contents of screens_; the pointer
// returned is good only until that happens again.
const X11ScreenCapturer::Area* X11ScreenCapturer::selected_area() const {
  if (selected_ == kFullDesktopId) return &desktop_;
  for (auto& area : screens_)
    if (area.id == selected_) return &area;
  return nullptr;
}

void X11ScreenCapturer::start(Callback* callback) {
  // A null callback turns capture_frame into a call that does nothing.
  callback_ = callback;
  if (callback_ != nullptr) callback_->on_capture_start();
}

void X11ScreenCapturer::report(Result result, std::unique_ptr<DesktopFrame> frame) {
  if (callback_ != nullptr) callback_->on_capture_result(result, std::move(frame));
}

void X11ScreenCapturer::capture_frame() {
  if (callback_ == nullptr) return;
  // Has to come before selected_area, as it may rebuild the list that the returned pointer points
  // into.
  handle_events();
  const Area* area = selected_area();
  if (area == nullptr) {
    logging::log(LoggingSeverity::Warning, kX11ScreenCapturerFile, "Screen capture: the selected screen is gone");
    report(Result::PermanentError, nullptr);
    return;
  }
  // No image can be requested for an empty area. The error is temporary because a later screen
  // change can bring a real size.
  if (area->width <= 0 || area->height <= 0) {
    report(Result::TemporaryError, nullptr);
    return;
  }
  // A Grab is a frame, an error, or null without an error. Null means that shared memory is not to
  // be had: grab_shared clears has_shm_ before returning it, so the plain request follows in this
  // same call and is used directly from the next one on. A real error is reported with no second
  // attempt.
  Grab grab = has_shm_ ? grab_shared(*area) : Grab(nullptr);
  if (grab && *grab == nullptr && !has_shm_) grab = grab_plain(*area);
  if (!grab) {
    report(grab.error(), nullptr);
    return;
  }
  if (has_xfixes_) draw_cursor(**grab, *area);
  report(Result::Captured, std::move(*grab));
}

// The segment's use count tells whether its memory may be written again. One is the hold of image_
// itself; two or more means that an earlier frame is still alive, so a new segment is made and the
// old one lives on with that frame. A consumer that keeps three frames therefore keeps three
// segments mapped.
X11ScreenCapturer::Grab X11ScreenCapturer::grab_shared(const Area& area) {
  // The image is reused while no frame still shows its pixels.
  if (image_ != nullptr &&
      (image_->image->width != area.width || image_->image->height != area.height || image_->segment.use_count() > 1))
    image_.reset();
  if (image_ == nullptr) {
    auto shared = std::make_unique<SharedImage>();
    shared->display = display_;
    const int screen = DefaultScreen(display_);
    // Created without memory at first, because the segment's size depends on bytes_per_line, which
    // is known only once the image exists. A 1920 by 1080 screen at 32 bits a pixel needs 7680 *
    // 1080 = 8294400 bytes.
    XImage* image = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                    nullptr, &shared->info, area.width, area.height);
    if (image == nullptr) {
      has_shm_ = false;
      return nullptr;
    }
    if (!is_bgra(*image)) {
      logging::log(LoggingSeverity::Error, kX11ScreenCapturerFile,
                   "Screen capture: the display's pixel layout ({} bits a pixel) is not supported",
                   image->bits_per_pixel);
      XDestroyImage(image);
      // An error and not null: the layout belongs to the display, so a plain request would meet it
      // as well.
      return std::unexpected(Result::PermanentError);
    }
    auto segment = std::make_shared<SharedSegment>();
    segment->id =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    // shmat reports failure as -1 cast to a pointer, not as null. A failed shmget is given the
    // same value, so one test covers both.
    void* address = segment->id < 0 ? reinterpret_cast<void*>(-1) : shmat(segment->id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      // A segment that is not marked for removal would outlive the process.
      if (segment->id >= 0) shmctl(segment->id, IPC_RMID, nullptr);
      XDestroyImage(image);
      logging::log(LoggingSeverity::Warning, kX11ScreenCapturerFile,
                   "Screen capture: no shared memory ({}); reading pictures over the connection", std::strerror(errno));
      has_shm_ = false;
      return nullptr;
    }
    segment->address = static_cast<uint8_t*>(address);
    shared->info.shmid = segment->id;
    shared->info.shmaddr = image->data = static_cast<char*>(address);
    shared->info.readOnly = False;
    // XShmAttach returns once the request is queued. A refusal by the server arrives later as an X
    // error, so it is the trap that tells whether the attach worked.
    XErrorTrap trap(display_);
    const bool attached = XShmAttach(display_, &shared->info);
    // This waits for the server, so the segment is marked for removal only after the server has
    // attached to it or refused.
    const int error = trap.end();
    // Removed now, freed once the server and every holder have let go.
    shmctl(segment->id, IPC_RMID, nullptr);
    if (!attached || error != 0) {
      image->data = nullptr;
      XDestroyImage(image);
      logging::log(LoggingSeverity::Warning, kX11ScreenCapturerFile,
                   "Screen capture: the X server cannot share memory (error {}); reading "
                   "pictures over the connection",
                   error);
      has_shm_ = false;
      return nullptr;
    }
    shared->image = image;
    shared->segment = std::move(segment);
    image_ = std::move(shared);
  }
  // If the screen layout changed after the events were read, the area can lie outside the root
  // window and the server answers with an error. It is reported as temporary, since the next
  // capture reads the new layout first.
  XErrorTrap trap(display_);
  const bool ok = XShmGetImage(display_, root_, image_->image, area.x, area.y, AllPlanes);
  if (!ok || trap.end() != 0) {
    image_.reset();
    return std::unexpected(Result::TemporaryError);
  }
  XImage* image = image_->image;
  // The frame holds the segment and not the SharedImage, so image_ can be reset while the frame is
  // in use.
  return std::make_unique<DesktopFrame>(image->width, image->height, image->bytes_per_line, image_->segment->address,
                                        image_->segment, true);
}

X11ScreenCapturer::Grab X11ScreenCapturer::grab_plain(const Area& area) {
  XErrorTrap trap(display_);
  XImage* image = XGetImage(display_, root_, area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (trap.end() != 0 || image == nullptr) {
    if (image != nullptr) XDestroyImage(image);
    return std::unexpected(Result::TemporaryError);
  }
  // From here on the image is freed on each way out, or when the frame that takes over the owner
  // is destroyed.
  std::shared_ptr<XImage> owner(image, [](XImage* held) { XDestroyImage(held); });
  if (!is_bgra(*image)) {
    logging::log(LoggingSeverity::Error, kX11ScreenCapturerFile,
                 "Screen capture: the display's pixel layout ({} bits a pixel) is not supported",
                 image->bits_per_pixel);
    return std::unexpected(Result::PermanentError);
  }
  return std::make_unique<DesktopFrame>(image->width, image->height, image->bytes_per_line,
                                        reinterpret_cast<uint8_t*>(image->data), std::move(owner), false);
}

void X11ScreenCapturer::draw_cursor(DesktopFrame& frame, const Area& area) {
  XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
  if (cursor == nullptr) return;
  // The cursor's x and y are the hotspot on the root window, so the hotspot's offset and the
  // area's origin are taken off. On a monitor starting at 1920 with xhot 4, x 1930 gives left 6. x
  // 1921 gives left -3, and the loop then starts at column 3, cutting off what lies outside the
  // frame.
  const int left = cursor->x - cursor->xhot - area.x;
  const int top = cursor->y - cursor->yhot - area.y;
  for (int row = std::max(0, -top); row < cursor->height && top + row < frame.height(); ++row) {
    uint8_t* line = frame.data() + static_cast<std::ptrdiff_t>(top + row) * frame.stride();
    for (int column = std::max(0, -left); column < cursor->width && left + column < frame.width(); ++column) {
      // Premultiplied A,R,G,B in the low 32 bits of an unsigned long.
      const auto argb = static_cast<uint32_t>(cursor->pixels[row * cursor->width + column]);
      const uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      uint8_t* pixel = line + static_cast<std::ptrdiff_t>(left + column) * DesktopFrame::kBytesPerPixel;
      // Channel 0 is the low byte, blue, in both the cursor and the frame. The frame's fourth byte
      // is left as it is.
      for (int channel = 0; channel < 3; ++channel) {
        const uint32_t source = (argb >> (8 * channel)) & 0xff;
        // The cursor's colour is already multiplied by its alpha, so only the background is
        // scaled. Alpha 128, source 100 and background 200 give 100 + 200 * 127 / 255 = 199. The
        // limit of 255 keeps a colour larger than its alpha from wrapping round.
        pixel[channel] = static_cast<uint8_t>(std::min<uint32_t>(255, source + pixel[channel] * (255 - alpha) / 255));
      }
    }
  }
  XFree(cursor);
}

}  // namespace kest::engine
