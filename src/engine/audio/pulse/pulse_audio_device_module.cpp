/*
 * Plays and records 16-bit sound in 10 ms blocks through a PulseAudio server on behalf of an
 * AudioTransport. For playout, a thread waits until the server has room for a block, asks the
 * transport to fill it and writes it. For recording, the server's loop thread appends to captured_
 * and a second thread cuts that into blocks for the transport. init() comes first, then a stream
 * is opened, then started; a watcher thread reopens the wanted streams after a lost connection.
 * Where both locks are needed, operation_mutex_ is taken before the loop lock.
 */
#include "engine/audio/pulse/pulse_audio_device_module.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>

#include "engine/logging.hpp"

namespace kest::engine {
namespace {

constexpr const char* kPulseAudioDeviceModuleFile = "pulse_audio_device_module.cpp";

constexpr std::size_t kBytesPerSample = sizeof(int16_t);
// Recorded sound waiting for the recording thread beyond this is dropped
// (oldest first): the transport has stalled for a second.
constexpr std::size_t kMaxCapturedFrames = PulseAudioDeviceModule::kSampleRate;

// `text` cut to fit a buffer of `size` bytes with its ending zero, at a UTF-8
// boundary.
std::string_view fitted(std::string_view text, std::size_t size) {
  // `size` must be at least 1, for the ending zero. The loop steps back while the first byte cut
  // off is a UTF-8 continuation byte (10xxxxxx). With "aé" (3 bytes) and size 3, length starts at
  // 2, text[2] is the second byte of "é", so length falls to 1 and "a" is left. A text that fits
  // whole skips the loop, as text[length] would lie past its end.
  std::size_t length = std::min(text.size(), size - 1);
  while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return text.substr(0, length);
}

// Copies `text` zero-terminated into `out`, cut to fit.
void copy_text(std::string_view text, char* out, std::size_t size) {
  const auto cut = fitted(text, size);
  // The cut is at most size - 1 bytes long, so the zero below still lands inside the buffer.
  std::memcpy(out, cut.data(), cut.size());
  out[cut.size()] = '\0';
}

// A null text contains nothing; the check must come first, since a string_view cannot be built
// from null.
bool contains(const char* text, std::string_view word) {
  return text != nullptr && std::string_view(text).find(word) != std::string_view::npos;
}

// The server's echo-cancelling source (module-echo-cancel, or the pulse
// server of PipeWire's echo-cancel module).
bool is_processing_source(const pa_source_info& info) {
  return contains(info.driver, "echo-cancel") || contains(info.name, "echo-cancel") ||
         contains(info.name, "echo_cancel");
}

// Writes an out-value of an operation that cannot fail.
template <typename T, typename V>
int32_t answer(T* out, V value) {
  *out = static_cast<T>(value);
  return 0;
}

// Disconnects a stream and drops it; called under the server lock.
void release_stream(pa_stream* stream) {
  // The callbacks go first: disconnecting changes the stream's state, and on_stream_state would
  // otherwise run for a stream that is being given up. The unref then returns the reference that
  // pa_stream_new gave.
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

// Holds the loop's lock for a scope. While the loop thread runs, calls on the context and its
// streams from other threads need this lock; pa_threaded_mainloop_wait gives it up while it sleeps
// and has it again on return. The on_... callbacks that PulseAudio runs on the loop thread already
// have it and must not take it through this class.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// What a list callback needs: where to put the entries and which loop to wake. It lives on the
// stack of the thread that asks, so that thread has to stay in wait_for() until the request has
// ended.
template <typename Info>
struct ListState {
  pa_threaded_mainloop* loop;
  std::vector<Info>* out;
};

// Completion of a server request: wakes the thread waiting in wait_for().
void signal_loop(pa_context*, int, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
// The answer of a server request whose success matters.
struct Outcome {
  pa_threaded_mainloop* loop;
  bool success = false;
};
// A finished operation only says that the server answered; whether it agreed comes in `success`.
// It is stored before the signal, and the loop lock held around callbacks keeps the waiting thread
// from reading it too early.
void note_outcome(pa_context*, int success, void* data) {
  auto* outcome = static_cast<Outcome*>(data);
  outcome->success = success != 0;
  pa_threaded_mainloop_signal(outcome->loop, 0);
}
// The same as signal_loop, in the callback shape that stream operations such as pa_stream_cork ask
// for.
void signal_loop_stream(pa_stream*, int, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Names the calling audio thread and asks for round-robin real-time
// scheduling at a low priority, so that busy programs do not delay the 10 ms
// rhythm; without the right to it the thread stays as it was.
void prepare_audio_thread(const char* name) {
  // Linux takes at most 15 characters plus the ending zero here; a longer name is refused and the
  // thread keeps its old one. "kest-audio-play" is exactly 15 long.
  pthread_setname_np(pthread_self(), name);
  sched_param param{};
  param.sched_priority = std::min(5, sched_get_priority_max(SCHED_RR));
  // The result is left unread on purpose of the fallback: a refusal changes nothing and the thread
  // runs on under normal scheduling.
  pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

}  // namespace

// The module comes back unconnected; no contact with the server is made before init().
std::shared_ptr<AudioDeviceModule> create_platform_audio_device_module() {
  return std::make_shared<PulseAudioDeviceModule>();
}

PulseAudioDeviceModule::~PulseAudioDeviceModule() { terminate(); }

int32_t PulseAudioDeviceModule::active_audio_layer(AudioLayer* layer) const {
  *layer = AudioLayer::PulseAudio;
  return 0;
}

int32_t PulseAudioDeviceModule::register_audio_callback(AudioTransport* transport) {
  // The audio threads hold this mutex for the whole of each transport call. Once this returns, no
  // call into the previous transport is still running, so after registering nullptr the caller may
  // destroy it. For the same reason it must not be called from inside a transport callback.
  std::lock_guard lock(transport_mutex_);
  transport_ = transport;
  return 0;
}

// --- connection ------------------------------------------------------------

void PulseAudioDeviceModule::on_context_state(pa_context* context, void* self) {
  auto* module = static_cast<PulseAudioDeviceModule*>(self);
  // Wakes whoever waits on the loop for any reason: init() and wait_until_connected() wait for the
  // state itself, and wait_for() has to notice that its operation ended with the connection.
  pa_threaded_mainloop_signal(module->loop_, 0);
  // Only the loss of a connection that was up brings the module back; a
  // connection that never came up is the watcher's own to retry.
  if (context != module->context_ || !module->connected_ || PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return;
  // Cleared at once, so that further state changes of the same dead connection do not report the
  // loss a second time.
  module->connected_ = false;
  {
    // The flag is set under the mutex so that the watcher cannot check it, find it false and fall
    // asleep just as the notification passes. Here the loop lock is held and watch_mutex_ taken
    // inside it, so nothing may take the loop lock while holding watch_mutex_.
    std::lock_guard lock(module->watch_mutex_);
    module->server_lost_ = true;
  }
  module->watch_wake_.notify_one();
}

void PulseAudioDeviceModule::on_context_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
  auto event = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // Changes to an existing device, such as its volume, do not alter the device list. What remains
  // is devices that come or go. The observer is called on the loop thread with its lock held, so
  // it must not ask this module for the list from inside the call; that would wait for the very
  // thread it runs on.
  if (event == PA_SUBSCRIPTION_EVENT_CHANGE) return;
  if (auto* observer = static_cast<PulseAudioDeviceModule*>(self)->observer_.load()) observer->on_devices_changed();
}

int32_t PulseAudioDeviceModule::init() {
  std::lock_guard lock(operation_mutex_);
  if (context_ != nullptr) return 0;
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) {
    logging::log(LoggingSeverity::Error, kPulseAudioDeviceModuleFile, "PulseAudio: cannot create its main loop");
    return -1;
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kest");
  // From here on an empty reason stands for success; each failing step leaves its text in it, and
  // one cleanup at the end serves them all.
  std::string reason;
  if (context_ == nullptr) {
    reason = "cannot create a context";
  } else {
    pa_context_set_state_callback(context_, &on_context_state, this);
    // A null server name means the default server, and NOAUTOSPAWN keeps the client library from
    // starting one itself. The call only begins the connection; its outcome arrives through the
    // state callback once the loop runs.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      reason = pa_strerror(pa_context_errno(context_));
    } else if (pa_threaded_mainloop_start(loop_) < 0) {
      reason = "cannot start its main loop";
    } else {
      LoopLock server(loop_);
      // The state is checked before each wait because the loop thread may have got the connection
      // ready before this thread had the lock; a wait at that point could miss its signal.
      for (;;) {
        auto state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
          reason = pa_strerror(pa_context_errno(context_));
          break;
        }
        pa_threaded_mainloop_wait(loop_);
      }
      if (reason.empty()) take_connection();
    }
  }
  if (reason.empty()) {
    // Reset before the thread starts, since an earlier terminate() leaves it true and the new
    // watcher would end at once.
    ending_ = false;
    watcher_ = std::thread([this] { watch_server(); });
    return 0;
  }
  logging::log(LoggingSeverity::Error, kPulseAudioDeviceModuleFile, "PulseAudio: cannot reach the sound server: {}",
               reason);
  // The loop lock went out of scope above, as stopping waits for the loop thread, which needs that
  // lock to finish. With the thread gone, the context can be dropped without locking, and it must
  // go before the loop it was made on.
  pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
  return -1;
}

int32_t PulseAudioDeviceModule::terminate() {
  {
    // The watcher is ended before anything else, since it could otherwise reopen streams that are
    // being closed below. It takes operation_mutex_ in its work, so that mutex must not be held
    // while it is joined. Without an earlier init() there is no watcher and no context, and the
    // whole call comes down to returning 0.
    std::lock_guard lock(watch_mutex_);
    ending_ = true;
  }
  watch_wake_.notify_one();
  if (watcher_.joinable()) {
    {
      // The watcher may be asleep on its condition variable or inside wait_until_connected(),
      // hence two ways to wake it. ending_ is already true, and signalling under the loop lock
      // means the watcher either sees it before it waits or is woken from the wait.
      LoopLock server(loop_);
      pa_threaded_mainloop_signal(loop_, 0);  // a wait for the server ends
    }
    watcher_.join();
  }
  stop_playout();
  stop_recording();
  std::lock_guard lock(operation_mutex_);
  if (context_ == nullptr) return 0;
  {
    // This lock needs its own scope: it must be released before the loop is stopped below, which
    // waits for the loop thread. Both callbacks are cleared first so that the disconnect is not
    // taken for a lost server.
    LoopLock server(loop_);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
  return 0;
}

void PulseAudioDeviceModule::take_connection() {
  // Called with the loop lock held and the context ready, by init() and again after each
  // reconnection, because a subscription belongs to one context and ends with it. Nobody waits for
  // the subscribe request, so its operation is released right away.
  connected_ = true;
  pa_context_set_subscribe_callback(context_, &on_context_event, this);
  if (auto* op = pa_context_subscribe(
          context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE),
          nullptr, nullptr))
    pa_operation_unref(op);
}

void PulseAudioDeviceModule::replace_context() {
  // Needs operation_mutex_ and the loop lock, and the streams of the old context closed
  // beforehand. Clearing the callbacks before the disconnect keeps the old context from signalling
  // a loss. The loop itself stays and serves the new context.
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  connected_ = false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kest");
  pa_context_set_state_callback(context_, &on_context_state, this);
  // The result need not be read here: a connection refused at once leaves a context whose state is
  // not good, and wait_until_connected() then returns false.
  pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

bool PulseAudioDeviceModule::wait_until_connected() {
  // Runs without operation_mutex_, so other calls are not held up while the server is away; device
  // lists simply come out empty then. The wait gives up the loop lock, which lets the loop thread
  // move the connection forward.
  LoopLock server(loop_);
  for (;;) {
    const auto state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
      take_connection();
      return true;
    }
    // Checked after each wake-up, so terminate() can end a connection attempt that is still in
    // progress.
    if (!PA_CONTEXT_IS_GOOD(state) || ending_) return false;
    pa_threaded_mainloop_wait(loop_);
  }
}

void PulseAudioDeviceModule::watch_server() {
  pthread_setname_np(pthread_self(), "kest-audio-back");
  // Tries again this long after a connection that did not come up.
  constexpr auto retry = std::chrono::milliseconds(500);
  for (;;) {
    {
      std::unique_lock lock(watch_mutex_);
      // The predicate looks at flags, not at the notification, so a loss that happens before this
      // thread gets here, or while it was reopening streams, is still handled.
      watch_wake_.wait(lock, [this] { return server_lost_ || ending_; });
      if (ending_) return;
      // Cleared before the repair begins; if the new connection is lost while the streams reopen,
      // the flag is set anew and the outer loop goes round again.
      server_lost_ = false;
    }
    logging::log(LoggingSeverity::Warning, kPulseAudioDeviceModuleFile,
                 "PulseAudio: the sound server is gone; sound returns with it");
    // The observer is told with no lock held, so it may ask the module for devices from within the
    // call. It must not call terminate(), which joins this thread.
    if (auto* observer = observer_.load()) {
      observer->on_devices_changed();
      observer->on_sound_server(false);
    }
    {
      // The streams died with the connection; what the engine wanted of them
      // is kept for the new one.
      std::lock_guard operation(operation_mutex_);
      // close_stream() leaves wanted_open and wanted_started alone, unlike the public stop calls
      // that clear them. These two flags decide below what is reopened.
      close_stream(Direction::Playout);
      close_stream(Direction::Recording);
    }
    for (;;) {
      {
        std::lock_guard operation(operation_mutex_);
        LoopLock server(loop_);
        replace_context();
      }
      if (wait_until_connected()) break;
      std::unique_lock lock(watch_mutex_);
      // Waits out the pause between attempts, but returns true as soon as ending_ is set, which
      // ends the thread without reopening anything.
      if (watch_wake_.wait_for(lock, retry, [this] { return ending_.load(); })) return;
    }
    {
      std::lock_guard operation(operation_mutex_);
      for (Direction direction : {Direction::Playout, Direction::Recording}) {
        auto& ch = channel(direction);
        // A stream that was opened but not started is opened only. One that another call opened
        // since the connection came up is fine too: open_stream() returns 0 for an open stream and
        // start_stream() for a started one.
        if (ch.wanted_open && open_stream(direction) == 0 && ch.wanted_started) start_stream(direction);
      }
    }
    logging::log(LoggingSeverity::Info, kPulseAudioDeviceModuleFile,
                 "PulseAudio: the sound server is back; the streams in use reopened");
    if (auto* observer = observer_.load()) {
      observer->on_devices_changed();
      observer->on_sound_server(true);
    }
  }
}

bool PulseAudioDeviceModule::initialized() const {
  std::lock_guard lock(operation_mutex_);
  if (context_ == nullptr) return false;
  // The context also exists while the server is away, so the state has to be asked; during an
  // outage the answer is false.
  LoopLock server(loop_);
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseAudioDeviceModule::wait_for(pa_operation* operation) const {
  // The loop lock must be held. A request that could not be sent, for instance because the context
  // is not ready, gives null and counts as failed.
  if (operation == nullptr) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  // The loop above is needed because all callbacks signal the same loop, so a wake-up may belong
  // to something else. An operation cancelled by a lost connection ends it too and gives false.
  // True means that the server answered, not that it agreed; note_outcome records that where it
  // matters. The reference is released here, so callers must not use the operation again.
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

// --- devices -------------------------------------------------------------------

std::vector<PulseAudioDeviceModule::Device> PulseAudioDeviceModule::list_devices(Direction direction) const {
  std::vector<Device> devices;
  // Callers hold operation_mutex_ but not the loop lock, which is taken below. Without a
  // connection the list is empty and no error is reported.
  if (context_ == nullptr) return devices;
  ListState<Device> state{loop_, &devices};
  LoopLock server(loop_);
  if (direction == Direction::Playout) {
    // The server calls the lambda once for each device with eol 0 and then once more with eol set
    // and no entry, hence the test before info is read. The strings belong to the server's reply
    // and are copied into the list.
    wait_for(pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* list = static_cast<ListState<Device>*>(data);
          if (eol == 0 && info != nullptr)
            list->out->push_back({info->name, info->description ? info->description : info->name, false});
          pa_threaded_mainloop_signal(list->loop, 0);
        },
        &state));
  } else {
    wait_for(pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* list = static_cast<ListState<Device>*>(data);
          // Monitors of playout devices are not microphones.
          if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX)
            list->out->push_back(
                {info->name, info->description ? info->description : info->name, is_processing_source(*info)});
          pa_threaded_mainloop_signal(list->loop, 0);
        },
        &state));
  }
  return devices;
}

std::vector<AudioDeviceModule::ListedDevice> PulseAudioDeviceModule::device_list(Direction direction) const {
  std::vector<ListedDevice> listed;
  // Both texts are cut to the sizes that device_name() uses, so a guid from either way of listing
  // is the same string and can be handed to set_playout_device() or set_recording_device().
  for (const auto& device : list_devices(direction))
    listed.push_back({std::string(fitted(device.description, kAdmMaxDeviceNameSize)),
                      std::string(fitted(device.name, kAdmMaxGuidSize))});
  return listed;
}

std::vector<AudioDeviceModule::ListedDevice> PulseAudioDeviceModule::playout_device_list() {
  std::lock_guard lock(operation_mutex_);
  return device_list(Direction::Playout);
}

std::vector<AudioDeviceModule::ListedDevice> PulseAudioDeviceModule::recording_device_list() {
  std::lock_guard lock(operation_mutex_);
  return device_list(Direction::Recording);
}

int16_t PulseAudioDeviceModule::playout_devices() {
  std::lock_guard lock(operation_mutex_);
  // Capped before the cast, so that a count above 32767 cannot turn negative.
  return static_cast<int16_t>(std::min<std::size_t>(list_devices(Direction::Playout).size(), INT16_MAX));
}

int16_t PulseAudioDeviceModule::recording_devices() {
  std::lock_guard lock(operation_mutex_);
  return static_cast<int16_t>(std::min<std::size_t>(list_devices(Direction::Recording).size(), INT16_MAX));
}

int32_t PulseAudioDeviceModule::device_name(Direction direction, uint16_t index, char* name, char* guid) const {
  // The list is fetched anew on each call, so an index holds only as long as no device comes or
  // goes between two calls. The buffers are left untouched when the index is out of range.
  auto devices = list_devices(direction);
  if (index >= devices.size()) return -1;
  copy_text(devices[index].description, name, kAdmMaxDeviceNameSize);
  copy_text(devices[index].name, guid, kAdmMaxGuidSize);
  return 0;
}

int32_t PulseAudioDeviceModule::playout_device_name(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                    char guid[kAdmMaxGuidSize]) {
  std::lock_guard lock(operation_mutex_);
  return device_name(Direction::Playout, index, name, guid);
}

int32_t PulseAudioDeviceModule::recording_device_name(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                      char guid[kAdmMaxGuidSize]) {
  std::lock_guard lock(operation_mutex_);
  return device_name(Direction::Recording, index, name, guid);
}

int32_t PulseAudioDeviceModule::select_device(Direction direction, uint16_t index) {
  // The index counts in the list as it is now, not as it was when the caller last read it. The
  // device is then kept by its full name, so later changes in the list do not alter the choice.
  auto devices = list_devices(direction);
  if (index >= devices.size()) {
    logging::log(LoggingSeverity::Warning, kPulseAudioDeviceModuleFile,
                 "PulseAudio: there is no {} device at index {} ({} devices); nothing selected",
                 direction == Direction::Playout ? "playout" : "recording", index, devices.size());
    return -1;
  }
  return select_named(direction, devices[index].name);
}

int32_t PulseAudioDeviceModule::select_device(Direction direction, const std::string& guid) {
  // The device that has the guid now, wherever the server lists it.
  auto devices = list_devices(direction);
  // The listed names are cut in the same way as the guids given out, so a name too long for a guid
  // still matches. select_named() below gets the full name, which is what the server knows.
  auto found = std::ranges::find_if(devices, [&](const Device& d) { return fitted(d.name, kAdmMaxGuidSize) == guid; });
  if (found == devices.end()) {
    logging::log(LoggingSeverity::Warning, kPulseAudioDeviceModuleFile,
                 "PulseAudio: there is no {} device {}; nothing selected",
                 direction == Direction::Playout ? "playout" : "recording", guid);
    return -1;
  }
  return select_named(direction, found->name);
}

int32_t PulseAudioDeviceModule::select_named(Direction direction, const std::string& name) {
  const char* kind = direction == Direction::Playout ? "playout" : "recording";
  auto& ch = channel(direction);
  // An open stream moves at once, so that a device chosen mid-call is heard
  // (or listened to) without the engine restarting its audio. A recording
  // that runs through the server's echo canceller stays on it.
  const bool moves = ch.stream != nullptr && (direction == Direction::Playout || !processing_wanted());
  // The server's thread reads the choice when a stream moves.
  LoopLock server(loop_);
  // Stored before the move is requested: on_stream_moved compares the new device with this name to
  // tell the module's own move from one the server made.
  ch.device = name;
  if (!moves) {
    logging::log(LoggingSeverity::Info, kPulseAudioDeviceModuleFile, "PulseAudio: {} device {} selected", kind,
                 ch.device);
    return 0;
  }
  const uint32_t stream_index = pa_stream_get_index(ch.stream);
  // Lives on this stack and is filled in by note_outcome before wait_for() returns. Both
  // conditions are needed, as a request that the server refuses still ends as done.
  Outcome outcome{loop_};
  const bool moved =
      wait_for(direction == Direction::Playout
                   ? pa_context_move_sink_input_by_name(context_, stream_index, ch.device.c_str(), &note_outcome,
                                                        &outcome)
                   : pa_context_move_source_output_by_name(context_, stream_index, ch.device.c_str(), &note_outcome,
                                                           &outcome)) &&
      outcome.success;
  // The choice stays in ch.device although the move failed, so the next open_stream() still asks
  // for that device.
  if (!moved) {
    logging::log(LoggingSeverity::Warning, kPulseAudioDeviceModuleFile,
                 "PulseAudio: the {} stream could not move to {}: {}", kind, ch.device,
                 pa_strerror(pa_context_errno(context_)));
    return -1;
  }
  logging::log(LoggingSeverity::Info, kPulseAudioDeviceModuleFile,
               "PulseAudio: {} device {} selected; the open stream moved to it", kind, ch.device);
  return 0;
}

int32_t PulseAudioDeviceModule::set_playout_device(uint16_t index) {
  std::lock_guard lock(operation_mutex_);
  return select_device(Direction::Playout, index);
}

int32_t PulseAudioDeviceModule::set_recording_device(uint16_t index) {
  std::lock_guard lock(operation_mutex_);
  return select_device(Direction::Recording, index);
}

int32_t PulseAudioDeviceModule::set_playout_device(const std::string& guid) {
  std::lock_guard lock(operation_mutex_);
  return select_device(Direction::Playout, guid);
}

int32_t PulseAudioDeviceModule::set_recording_device(const std::string& guid) {
  std::lock_guard lock(operation_mutex_);
  return select_device(Direction::Recording, guid);
}

int32_t PulseAudioDeviceModule::set_playout_device(DefaultDevice) {
  std::lock_guard lock(operation_mutex_);
  // With an empty name open_stream() passes null as the device and the server picks its default. A
  // stream that is already open is not moved.
  playout_.device.clear();
  return 0;
}

int32_t PulseAudioDeviceModule::set_recording_device(DefaultDevice) {
  std::lock_guard lock(operation_mutex_);
  recording_.device.clear();
  return 0;
}

int32_t PulseAudioDeviceModule::set_observer(AudioDeviceObserver* observer) {
  observer_.store(observer);
  return 0;
}

// --- streams ----------------------------------------------------------------------

void PulseAudioDeviceModule::on_stream_state(pa_stream* stream, void* self) {
  auto* module = static_cast<PulseAudioDeviceModule*>(self);
  // A source taken away mid-call ends the recording stream; the playout
  // thread reports its own stream's end.
  if (stream == module->recording_.stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
    logging::log(LoggingSeverity::Error, kPulseAudioDeviceModuleFile, "PulseAudio: the recording stream failed: {}",
                 pa_strerror(pa_context_errno(module->context_)));
  // Wakes open_stream(), which waits for the stream to become ready, and play_loop(), which checks
  // the state after each wake-up. While a stream is still opening it is not yet in
  // recording_.stream, so a failed opening is logged by open_stream() and not above.
  pa_threaded_mainloop_signal(module->loop_, 0);
}

void PulseAudioDeviceModule::on_stream_moved(pa_stream* stream, void* self) {
  // The server moves the streams of a device taken away to its default one;
  // a move to the chosen device is the module's own.
  auto* module = static_cast<PulseAudioDeviceModule*>(self);
  // Runs under the loop lock, the same lock select_named() holds when it writes the chosen name.
  // With no device chosen the name is empty, matches nothing, and each move is logged.
  const char* device = pa_stream_get_device_name(stream);
  const auto& chosen = stream == module->recording_.stream ? module->recording_.device : module->playout_.device;
  if (device != nullptr && chosen == device) return;
  logging::log(LoggingSeverity::Warning, kPulseAudioDeviceModuleFile, "PulseAudio: the {} stream moved to {}",
               stream == module->recording_.stream ? "recording" : "playout", device ? device : "another device");
}

void PulseAudioDeviceModule::on_stream_writable(pa_stream*, std::size_t, void* self) {
  // play_loop() sleeps on the loop until a block fits; it measures the free room itself, so the
  // size given here is not needed.
  pa_threaded_mainloop_signal(static_cast<PulseAudioDeviceModule*>(self)->loop_, 0);
}

void PulseAudioDeviceModule::on_stream_readable(pa_stream* stream, std::size_t, void* data) {
  auto* self = static_cast<PulseAudioDeviceModule*>(data);
  const std::size_t channels = pa_stream_get_sample_spec(stream)->channels;
  bool took = false;
  while (pa_stream_readable_size(stream) > 0) {
    const void* bytes = nullptr;
    std::size_t size = 0;
    // Size 0 means there is nothing to read, and then the fragment must not be dropped. A null
    // pointer with a size above 0 is a gap in the recording, which does have to be dropped like
    // real data.
    if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) break;
    {
      // Taken while the loop lock is held, so no code may take the loop lock while holding
      // captured_mutex_. record_loop() keeps it just for the copy, so the loop thread is not held
      // up by the transport.
      std::lock_guard lock(self->captured_mutex_);
      auto& buffer = self->captured_;
      const std::size_t count = size / kBytesPerSample;
      if (bytes == nullptr) {
        // The gap is filled with as many zeros as samples are missing, which keeps the recording
        // at its true length.
        buffer.insert(buffer.end(), count, int16_t{0});  // a hole in the stream
      } else {
        auto* samples = static_cast<const int16_t*>(bytes);
        buffer.insert(buffer.end(), samples, samples + count);
      }
      // Counted in samples, so the same second of sound is kept for mono and stereo. When a
      // 480-frame stereo fragment arrives at a full buffer, the 960 oldest samples go.
      const std::size_t limit = kMaxCapturedFrames * channels;
      if (buffer.size() > limit) buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(limit));
    }
    pa_stream_drop(stream);
    took = true;
  }
  if (took) self->captured_ready_.notify_one();
}

// One source does all three jobs, so any one of the flags is enough to record through it.
bool PulseAudioDeviceModule::processing_wanted() const { return aec_ || agc_ || ns_; }

std::optional<std::string> PulseAudioDeviceModule::processing_source() const {
  for (auto& device : list_devices(Direction::Recording))
    if (device.processing) return device.name;
  return std::nullopt;
}

int32_t PulseAudioDeviceModule::open_stream(Direction direction) {
  auto& ch = channel(direction);
  // Needs operation_mutex_, but not the loop lock. An open stream counts as success, which lets
  // the watcher and the init calls both come here without opening it twice.
  if (context_ == nullptr) return -1;
  if (ch.stream != nullptr) return 0;
  const bool playout = direction == Direction::Playout;
  // A copy, so that the processing source takes the place of the chosen device for this opening
  // only. If processing is wanted but no such source exists, the chosen device is used.
  std::string device = ch.device;
  if (!playout && processing_wanted())
    if (auto source = processing_source()) device = *source;

  // Taken only now, since processing_source() above takes this lock itself for its own request.
  LoopLock server(loop_);
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, static_cast<uint8_t>(ch.stereo ? 2 : 1)};
  pa_stream* stream = pa_stream_new(context_, playout ? "Kest playout" : "Kest recording", &spec, nullptr);
  if (stream == nullptr) {
    logging::log(LoggingSeverity::Error, kPulseAudioDeviceModuleFile, "PulseAudio: cannot create a stream: {}",
                 pa_strerror(pa_context_errno(context_)));
    return -1;
  }
  pa_stream_set_state_callback(stream, &on_stream_state, this);
  pa_stream_set_moved_callback(stream, &on_stream_moved, this);
  // One block in bytes: 480 frames * 2 channels * 2 bytes = 1920 for stereo, 960 for mono. An
  // attribute of -1, as used below, leaves the value to the server.
  const uint32_t block = static_cast<uint32_t>(kFramesPerBlock * spec.channels * kBytesPerSample);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  // Corked, the stream carries no sound until start_stream() uncorks it. The two timing flags keep
  // the latency figures up to date that playout_delay() reads.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                              PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
  pa_cvolume volume;
  pa_cvolume_set(&volume, spec.channels, ch.volume);
  int connected;
  if (playout) {
    // Four blocks queued at the server, refilled a block at a time.
    attr.tlength = 4 * block;
    attr.minreq = block;
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_stream_set_write_callback(stream, &on_stream_writable, this);
    connected =
        pa_stream_connect_playback(stream, device.empty() ? nullptr : device.c_str(), &attr, flags, &volume, nullptr);
  } else {
    attr.tlength = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = block;
    pa_stream_set_read_callback(stream, &on_stream_readable, this);
    // Unlike the playback call, this one takes no volume, so the level is sent separately once the
    // stream is ready and has an index.
    connected = pa_stream_connect_record(stream, device.empty() ? nullptr : device.c_str(), &attr, flags);
  }
  // Stays at this value when the connect call itself is refused, so that failure and one that
  // comes later from the server both end in the same cleanup.
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
  if (connected == 0) {
    while ((state = pa_stream_get_state(stream)) == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED)
      pa_threaded_mainloop_wait(loop_);
  }
  if (state != PA_STREAM_READY) {
    logging::log(LoggingSeverity::Error, kPulseAudioDeviceModuleFile, "PulseAudio: cannot open the {} stream on {}: {}",
                 playout ? "playout" : "recording", device.empty() ? "the default device" : device,
                 pa_strerror(pa_context_errno(context_)));
    release_stream(stream);
    return -1;
  }
  // Set only once the stream is ready: a stream that is not null means an open one everywhere
  // else, and from here on close_stream() has to release it.
  ch.stream = stream;
  if (!playout) {
    // The recording stream's level and mute are its source output's.
    pa_cvolume level;
    pa_cvolume_set(&level, spec.channels, ch.volume);
    wait_for(pa_context_set_source_output_volume(context_, pa_stream_get_index(stream), &level, &signal_loop, loop_));
  }
  if (ch.mute) {
    const uint32_t index = pa_stream_get_index(stream);
    wait_for(playout ? pa_context_set_sink_input_mute(context_, index, 1, &signal_loop, loop_)
                     : pa_context_set_source_output_mute(context_, index, 1, &signal_loop, loop_));
  }
  return 0;
}

void PulseAudioDeviceModule::close_stream(Direction direction) {
  auto& ch = channel(direction);
  if (ch.stream == nullptr) return;
  {
    LoopLock server(loop_);
    // Changed and signalled under the loop lock, so play_loop() either sees the change before it
    // waits or is woken from the wait.
    ch.running = false;
    pa_threaded_mainloop_signal(loop_, 0);
  }
  if (direction == Direction::Recording) {
    {
      std::lock_guard lock(captured_mutex_);
      // record_loop() sleeps on captured_ready_ instead of the loop, so it needs its own flag and
      // wake-up, with the flag set under the mutex it waits with.
      capture_running_ = false;
    }
    captured_ready_.notify_one();
  }
  // The loop lock must be free here, as the playout thread needs it to notice the end.
  // operation_mutex_ is held, so neither audio thread, nor a transport called from one, may take
  // that mutex or this join would never return. The stream is released only after the join because
  // the thread still uses it.
  if (ch.thread.joinable()) ch.thread.join();
  LoopLock server(loop_);
  release_stream(ch.stream);
  ch.stream = nullptr;
  ch.started = false;
}

int32_t PulseAudioDeviceModule::playout_is_available(bool* available) {
  std::lock_guard lock(operation_mutex_);
  *available = context_ != nullptr;
  return 0;
}

int32_t PulseAudioDeviceModule::recording_is_available(bool* available) {
  std::lock_guard lock(operation_mutex_);
  *available = context_ != nullptr && !list_devices(Direction::Recording).empty();
  return 0;
}

int32_t PulseAudioDeviceModule::init_playout() {
  std::lock_guard lock(operation_mutex_);
  // The wish is noted before the attempt and stays when it fails, so an opening tried while the
  // server is away is made good by the watcher once the connection is back.
  playout_.wanted_open = true;
  return open_stream(Direction::Playout);
}

int32_t PulseAudioDeviceModule::init_recording() {
  std::lock_guard lock(operation_mutex_);
  recording_.wanted_open = true;
  return open_stream(Direction::Recording);
}

bool PulseAudioDeviceModule::playout_is_initialized() const {
  std::lock_guard lock(operation_mutex_);
  return playout_.stream != nullptr;
}

bool PulseAudioDeviceModule::recording_is_initialized() const {
  std::lock_guard lock(operation_mutex_);
  return recording_.stream != nullptr;
}

int32_t PulseAudioDeviceModule::start_playout() {
  std::lock_guard lock(operation_mutex_);
  // Kept even when no stream is open and the call returns -1; the watcher then starts the stream
  // after it has reopened it.
  playout_.wanted_started = true;
  return start_stream(Direction::Playout);
}

int32_t PulseAudioDeviceModule::start_recording() {
  std::lock_guard lock(operation_mutex_);
  recording_.wanted_started = true;
  return start_stream(Direction::Recording);
}

int32_t PulseAudioDeviceModule::start_stream(Direction direction) {
  auto& ch = channel(direction);
  if (ch.stream == nullptr) return -1;
  if (ch.started) return 0;
  if (direction == Direction::Playout) {
    {
      LoopLock server(loop_);
      // Set before the thread exists, since play_loop() ends as soon as it finds this false.
      ch.running = true;
      wait_for(pa_stream_cork(ch.stream, 0, &signal_loop_stream, loop_));
    }
    ch.thread = std::thread([this] { play_loop(); });
  } else {
    {
      std::lock_guard captured(captured_mutex_);
      // Old sound is cleared and the thread started before the stream is uncorked, so nothing from
      // an earlier recording is delivered and no new sound is cleared away.
      captured_.clear();
      // Room for the full limit in stereo plus one more stereo block, so that a block appended
      // just before the trimming in on_stream_readable() needs no new memory on the loop thread.
      captured_.reserve(kMaxCapturedFrames * 2 + kFramesPerBlock * 2);
      capture_running_ = true;
    }
    ch.thread = std::thread([this] { record_loop(); });
    LoopLock server(loop_);
    wait_for(pa_stream_cork(ch.stream, 0, &signal_loop_stream, loop_));
  }
  ch.started = true;
  return 0;
}

int32_t PulseAudioDeviceModule::stop_playout() {
  std::lock_guard lock(operation_mutex_);
  // The wishes are cleared under the same lock as the closing, so the watcher cannot bring the
  // stream back after this call.
  playout_.wanted_open = playout_.wanted_started = false;
  close_stream(Direction::Playout);
  return 0;
}

int32_t PulseAudioDeviceModule::stop_recording() {
  std::lock_guard lock(operation_mutex_);
  recording_.wanted_open = recording_.wanted_started = false;
  close_stream(Direction::Recording);
  return 0;
}

bool PulseAudioDeviceModule::playing() const {
  std::lock_guard lock(operation_mutex_);
  return playout_.started;
}

bool PulseAudioDeviceModule::recording() const {
  std::lock_guard lock(operation_mutex_);
  return recording_.started;
}

void PulseAudioDeviceModule::play_loop() {
  prepare_audio_thread("kest-audio-play");
  // The pointer can be kept for the whole loop, because close_stream() joins this thread before it
  // releases the stream.
  pa_stream* stream = playout_.stream;
  const std::size_t channels = pa_stream_get_sample_spec(stream)->channels;
  const std::size_t block_bytes = kFramesPerBlock * channels * kBytesPerSample;
  std::array<int16_t, kFramesPerBlock * 2> block{};
  for (;;) {
    {
      LoopLock server(loop_);
      // Sleeps until a whole block fits, the stream fails or close_stream() ends playout. The
      // server's room thus sets the pace, and no timer is needed.
      while (playout_.running && PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) &&
             pa_stream_writable_size(stream) < block_bytes)
        pa_threaded_mainloop_wait(loop_);
      if (!playout_.running) return;
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        logging::log(LoggingSeverity::Error, kPulseAudioDeviceModuleFile, "PulseAudio: the playout stream failed: {}",
                     pa_strerror(pa_context_errno(context_)));
        return;
      }
    }
    // Stays 0 without a transport and is put back to 0 when the transport fails, so the whole
    // block becomes silence and the stream does not run dry. The transport is called without the
    // loop lock, so slow mixing does not hold up the server's thread.
    std::size_t frames = 0;
    {
      std::lock_guard lock(transport_mutex_);
      int64_t elapsed_ms = -1;
      int64_t ntp_ms = -1;
      if (transport_ == nullptr ||
          transport_->need_more_play_data(kFramesPerBlock, kBytesPerSample * channels, channels, kSampleRate,
                                          block.data(), frames, &elapsed_ms, &ntp_ms) != 0)
        frames = 0;
    }
    // Whatever the transport did not fill is played as silence.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(std::min(frames, kFramesPerBlock) * channels),
              block.begin() + static_cast<std::ptrdiff_t>(kFramesPerBlock * channels), int16_t{0});
    LoopLock server(loop_);
    // Asked again because playout may have been ended while the transport was filling the block
    // without the loop lock.
    if (!playout_.running) return;
    // With no free callback given, PulseAudio copies the data, so the same block can be filled
    // again in the next round.
    pa_stream_write(stream, block.data(), block_bytes, nullptr, 0, PA_SEEK_RELATIVE);
  }
}

void PulseAudioDeviceModule::record_loop() {
  prepare_audio_thread("kest-audio-rec");
  // Cannot change while this thread runs: set_stereo() refuses while a stream is open, and the
  // stream outlives the thread.
  const std::size_t channels = recording_.stereo ? 2 : 1;
  const std::size_t block_samples = kFramesPerBlock * channels;
  std::array<int16_t, kFramesPerBlock * 2> block{};
  for (;;) {
    {
      std::unique_lock lock(captured_mutex_);
      // Fragments from the server need not be whole blocks; what is left over stays in captured_
      // for the next round. On a stop the loop ends even if whole blocks are still waiting.
      captured_ready_.wait(lock, [&] { return !capture_running_ || captured_.size() >= block_samples; });
      if (!capture_running_) return;
      std::copy_n(captured_.begin(), block_samples, block.begin());
      captured_.erase(captured_.begin(), captured_.begin() + static_cast<std::ptrdiff_t>(block_samples));
    }
    // Delivered from a copy and after captured_mutex_ is released, so that a slow transport lets
    // captured_ grow instead of blocking the server's thread.
    deliver(block.data(), kFramesPerBlock, channels);
  }
}

void PulseAudioDeviceModule::deliver(const int16_t* samples, std::size_t frames, std::size_t channels) {
  // The same mutex that play_loop() holds around its call, so the transport is not asked for sound
  // and given sound at the same time. Without a transport the block is dropped.
  std::lock_guard lock(transport_mutex_);
  if (transport_ == nullptr) return;
  uint32_t new_level = 0;
  transport_->recorded_data_is_available(samples, frames, kBytesPerSample, channels, kSampleRate, 0, 0, 0, false,
                                         new_level);
}

// --- volume and mute -----------------------------------------------------------------

int32_t PulseAudioDeviceModule::set_stream_volume(Direction direction, uint32_t volume) {
  // The range is PA_VOLUME_MUTED to PA_VOLUME_NORM, the same as the min and max calls report; a
  // louder value is refused and the old one stays.
  if (volume > PA_VOLUME_NORM) return -1;
  auto& ch = channel(direction);
  // Kept even when the request to the server fails, so the next stream opened in this direction
  // starts with it. This is the volume of the module's own stream, not of the device.
  ch.volume = volume;
  if (ch.stream == nullptr) return 0;  // applied when the stream opens
  LoopLock server(loop_);
  pa_cvolume level;
  pa_cvolume_set(&level, pa_stream_get_sample_spec(ch.stream)->channels, volume);
  const uint32_t index = pa_stream_get_index(ch.stream);
  return wait_for(direction == Direction::Playout
                      ? pa_context_set_sink_input_volume(context_, index, &level, &signal_loop, loop_)
                      : pa_context_set_source_output_volume(context_, index, &level, &signal_loop, loop_))
             ? 0
             : -1;
}

int32_t PulseAudioDeviceModule::set_stream_mute(Direction direction, bool mute) {
  auto& ch = channel(direction);
  // Remembered apart from the volume, so unmuting brings back the level that was set before.
  ch.mute = mute;
  if (ch.stream == nullptr) return 0;  // applied when the stream opens
  LoopLock server(loop_);
  const uint32_t index = pa_stream_get_index(ch.stream);
  return wait_for(direction == Direction::Playout
                      ? pa_context_set_sink_input_mute(context_, index, mute, &signal_loop, loop_)
                      : pa_context_set_source_output_mute(context_, index, mute, &signal_loop, loop_))
             ? 0
             : -1;
}

// Speaker and microphone have nothing of their own to open, so these calls only report whether the
// server can be reached; during an outage they give -1.
int32_t PulseAudioDeviceModule::init_speaker() { return initialized() ? 0 : -1; }
bool PulseAudioDeviceModule::speaker_is_initialized() const { return initialized(); }
int32_t PulseAudioDeviceModule::init_microphone() { return initialized() ? 0 : -1; }
bool PulseAudioDeviceModule::microphone_is_initialized() const { return initialized(); }

int32_t PulseAudioDeviceModule::speaker_volume_is_available(bool* available) { return answer(available, true); }
int32_t PulseAudioDeviceModule::microphone_volume_is_available(bool* available) { return answer(available, true); }
int32_t PulseAudioDeviceModule::speaker_mute_is_available(bool* available) { return answer(available, true); }
int32_t PulseAudioDeviceModule::microphone_mute_is_available(bool* available) { return answer(available, true); }
int32_t PulseAudioDeviceModule::max_speaker_volume(uint32_t* max_volume) const {
  return answer(max_volume, PA_VOLUME_NORM);
}
int32_t PulseAudioDeviceModule::max_microphone_volume(uint32_t* max_volume) const {
  return answer(max_volume, PA_VOLUME_NORM);
}
int32_t PulseAudioDeviceModule::min_speaker_volume(uint32_t* min_volume) const {
  return answer(min_volume, PA_VOLUME_MUTED);
}
int32_t PulseAudioDeviceModule::min_microphone_volume(uint32_t* min_volume) const {
  return answer(min_volume, PA_VOLUME_MUTED);
}

int32_t PulseAudioDeviceModule::set_speaker_volume(uint32_t volume) {
  std::lock_guard lock(operation_mutex_);
  return set_stream_volume(Direction::Playout, volume);
}
int32_t PulseAudioDeviceModule::set_microphone_volume(uint32_t volume) {
  std::lock_guard lock(operation_mutex_);
  return set_stream_volume(Direction::Recording, volume);
}
int32_t PulseAudioDeviceModule::set_speaker_mute(bool enable) {
  std::lock_guard lock(operation_mutex_);
  return set_stream_mute(Direction::Playout, enable);
}
int32_t PulseAudioDeviceModule::set_microphone_mute(bool enable) {
  std::lock_guard lock(operation_mutex_);
  return set_stream_mute(Direction::Recording, enable);
}
int32_t PulseAudioDeviceModule::speaker_volume(uint32_t* volume) const {
  return locked_answer(volume, playout_.volume);
}
int32_t PulseAudioDeviceModule::microphone_volume(uint32_t* volume) const {
  return locked_answer(volume, recording_.volume);
}
int32_t PulseAudioDeviceModule::speaker_mute(bool* enabled) const { return locked_answer(enabled, playout_.mute); }
int32_t PulseAudioDeviceModule::microphone_mute(bool* enabled) const { return locked_answer(enabled, recording_.mute); }

// --- stereo and delay -----------------------------------------------------------------

int32_t PulseAudioDeviceModule::stereo_playout_is_available(bool* available) const { return answer(available, true); }
int32_t PulseAudioDeviceModule::set_stereo_playout(bool enable) { return set_stereo(Direction::Playout, enable); }
int32_t PulseAudioDeviceModule::stereo_playout(bool* enabled) const { return locked_answer(enabled, playout_.stereo); }
int32_t PulseAudioDeviceModule::stereo_recording_is_available(bool* available) const { return answer(available, true); }
int32_t PulseAudioDeviceModule::set_stereo_recording(bool enable) { return set_stereo(Direction::Recording, enable); }

int32_t PulseAudioDeviceModule::set_stereo(Direction direction, bool enable) {
  std::lock_guard lock(operation_mutex_);
  auto& ch = channel(direction);
  if (ch.stream != nullptr) return -1;  // the stream's format is fixed once open
  ch.stereo = enable;
  return 0;
}
int32_t PulseAudioDeviceModule::stereo_recording(bool* enabled) const {
  return locked_answer(enabled, recording_.stereo);
}

int32_t PulseAudioDeviceModule::playout_delay(uint16_t* delay_ms) const {
  std::lock_guard lock(operation_mutex_);
  *delay_ms = 0;
  // No open stream is not an error: the delay is then reported as 0 with success.
  if (playout_.stream == nullptr) return 0;
  LoopLock server(loop_);
  pa_usec_t latency = 0;
  int negative = 0;
  // Fails until the first timing data has arrived, and the delay stays 0 then, as it does for a
  // negative latency. Otherwise microseconds become whole milliseconds, so 42500 gives 42, capped
  // at 65535 to fit the type.
  if (pa_stream_get_latency(playout_.stream, &latency, &negative) == 0 && negative == 0)
    *delay_ms = static_cast<uint16_t>(std::min<pa_usec_t>(latency / 1000, UINT16_MAX));
  return 0;
}

// --- the server's own processing ---------------------------------------------------

bool PulseAudioDeviceModule::built_in_aec_is_available() const {
  std::lock_guard lock(operation_mutex_);
  // Asks the server each time, so the answer follows the echo-cancelling source as it is loaded or
  // removed.
  return processing_source().has_value();
}
// The echo-cancelling source also suppresses noise and controls the gain;
// enabling any of the three records through it from the next start.
bool PulseAudioDeviceModule::built_in_agc_is_available() const { return built_in_aec_is_available(); }
bool PulseAudioDeviceModule::built_in_ns_is_available() const { return built_in_aec_is_available(); }

int32_t PulseAudioDeviceModule::enable_built_in_aec(bool enable) {
  // The availability check takes operation_mutex_ itself and so comes before the lock below.
  // Switching off needs no check. The flag is read when a recording stream is opened, so one that
  // is already open keeps its source.
  if (enable && !built_in_aec_is_available()) return -1;
  std::lock_guard lock(operation_mutex_);
  aec_ = enable;
  return 0;
}
int32_t PulseAudioDeviceModule::enable_built_in_agc(bool enable) {
  if (enable && !built_in_agc_is_available()) return -1;
  std::lock_guard lock(operation_mutex_);
  agc_ = enable;
  return 0;
}
int32_t PulseAudioDeviceModule::enable_built_in_ns(bool enable) {
  if (enable && !built_in_ns_is_available()) return -1;
  std::lock_guard lock(operation_mutex_);
  ns_ = enable;
  return 0;
}

}  // namespace kest::engine
