/*
 * Wraps a GStreamer WebRTC data channel and carries its signals to one observer on the signaling
 * thread. A signal handler locks its weak handle, then posts a task that calls the observer under
 * mutex_; errors are instead stored at once, for error() to read. Messages that find no observer
 * wait in pending_ until register_observer takes them out. Property getters and send go straight
 * to the GStreamer object. attach() has to run once after construction, since no signal is
 * connected before it.
 */
#include "engine/data_channel.hpp"

#include <gst/webrtc/webrtc.h>

#include "engine/logging.hpp"
#include "engine/thread.hpp"
#include "core/text/utf8.hpp"

namespace kest::engine {

namespace {

// Signal handlers hold a weak handle so that a closing channel never outlives
// its wrapper through them.
struct HandlerData {
  std::weak_ptr<DataChannel> channel;
};

// GLib calls this when a handler's closure is finalized, for instance after the destructor
// disconnects it, so each HandlerData is freed with its connection.
void free_handler_data(gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); }

// Takes over a string that g_object_get allocated: copies it, then frees it. Null becomes an empty
// string, and g_free accepts null.
std::string take_string(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

DataChannel::DataChannel(GstWebRTCDataChannel* channel, Thread* signaling_thread)
    : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))), signaling_thread_(signaling_thread) {}

DataChannel::~DataChannel() {
  // The GStreamer object may outlive this wrapper through other references, so the handlers are
  // disconnected before ours is dropped.
  for (auto id : handlers_) g_signal_handler_disconnect(channel_, id);
  gst_object_unref(channel_);
}

void DataChannel::attach() {
  auto connect = [this](const char* signal, GCallback callback) {
    // weak_from_this() is empty until a shared_ptr owns this object; handlers connected earlier
    // could never lock it and would drop their signals.
    handlers_.push_back(g_signal_connect_data(channel_, signal, callback, new HandlerData{weak_from_this()},
                                              free_handler_data, GConnectFlags(0)));
  };
  auto state_changed = +[](GstWebRTCDataChannel*, HandlerData* data) {
    if (auto self = data->channel.lock())
      self->post([](DataChannel& c) {
        std::lock_guard<std::recursive_mutex> lock(c.mutex_);
        if (c.observer_) c.observer_->on_state_change();
      });
  };
  connect("on-open", G_CALLBACK(state_changed));
  connect("on-close", G_CALLBACK(state_changed));
  connect("on-error", G_CALLBACK(+[](GstWebRTCDataChannel*, GError* error, HandlerData* data) {
            if (auto self = data->channel.lock()) {
              // Runs on the thread that emits the signal, so mutex_ keeps error() from reading a
              // half-written value. A later error replaces this one, and the observer isn't called
              // here.
              std::lock_guard<std::recursive_mutex> lock(self->mutex_);
              self->error_ = RtcError(RtcErrorType::OperationErrorWithData, error ? error->message : "");
              self->error_->set_error_detail(RtcErrorDetailType::DataChannelFailure);
            }
          }));
  connect("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, const gchar* text, HandlerData* data) {
            if (auto self = data->channel.lock()) self->deliver(DataBuffer::text(text::valid_utf8(text ? text : "")));
          }));
  connect("on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, HandlerData* data) {
            if (auto self = data->channel.lock()) {
              gsize size = 0;
              auto* p = bytes ? static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
              self->deliver(DataBuffer{std::vector<uint8_t>(p, p + size), true});
            }
          }));
}

// A task still queued when the wrapper is gone does nothing; a running one holds a shared_ptr, so
// the channel can't be destroyed halfway through it.
void DataChannel::post(std::function<void(DataChannel&)> task) {
  signaling_thread_->post([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

void DataChannel::deliver(DataBuffer buffer) {
  post([buffer = std::move(buffer)](DataChannel& c) mutable {
    // The observer is looked up when the task runs, not when the message arrived. mutex_ is held
    // through the call, so unregister_observer on another thread waits for it; being recursive, it
    // lets the observer call back into this channel.
    std::lock_guard<std::recursive_mutex> lock(c.mutex_);
    if (c.observer_)
      c.observer_->on_message(buffer);
    else
      c.pending_.push_back(std::move(buffer));
  });
}

std::string DataChannel::label() const {
  gchar* label = nullptr;
  g_object_get(channel_, "label", &label, nullptr);
  return text::valid_utf8(take_string(label));
}

std::string DataChannel::protocol() const {
  gchar* protocol = nullptr;
  g_object_get(channel_, "protocol", &protocol, nullptr);
  return text::valid_utf8(take_string(protocol));
}

int DataChannel::id() const {
  gint id = -1;
  g_object_get(channel_, "id", &id, nullptr);
  return id;
}

bool DataChannel::ordered() const {
  gboolean ordered = TRUE;
  g_object_get(channel_, "ordered", &ordered, nullptr);
  return ordered;
}

std::optional<int> DataChannel::max_retransmits() const {
  // A negative value means no limit, while 0 is a real one: -1 gives nullopt, 0 gives an optional
  // holding 0.
  gint value = -1;
  g_object_get(channel_, "max-retransmits", &value, nullptr);
  return value < 0 ? std::nullopt : std::optional<int>(value);
}

std::optional<int> DataChannel::max_retransmit_time() const {
  gint value = -1;
  g_object_get(channel_, "max-packet-lifetime", &value, nullptr);
  return value < 0 ? std::nullopt : std::optional<int>(value);
}

DataChannel::State DataChannel::state() const {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(channel_, "ready-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return State::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return State::Closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return State::Closed;
    default:
      return State::Connecting;
  }
}

uint64_t DataChannel::buffered_amount() const {
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount;
}

std::optional<RtcError> DataChannel::error() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return error_;
}

void DataChannel::register_observer(DataChannelObserver* observer) {
  std::deque<DataBuffer> pending;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    observer_ = observer;
    pending.swap(pending_);
  }
  // Kept messages are handed over in order, on the signaling thread.
  post([pending = std::move(pending)](DataChannel& c) mutable {
    std::lock_guard<std::recursive_mutex> lock(c.mutex_);
    if (!c.observer_) return;
    for (auto& buffer : pending) c.observer_->on_message(buffer);
  });
}

void DataChannel::unregister_observer() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  observer_ = nullptr;
}

bool DataChannel::send(const DataBuffer& buffer) {
  if (state() != State::Open) return false;
  GError* error = nullptr;
  gboolean ok;
  if (buffer.binary) {
    // g_bytes_new copies the data, and the unref below drops only the reference made here.
    GBytes* bytes = g_bytes_new(buffer.data.data(), buffer.data.size());
    ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    g_bytes_unref(bytes);
  } else {
    std::string text = text::valid_utf8(buffer.as_text());
    ok = gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), &error);
  }
  if (error) {
    logging::log(LoggingSeverity::Warning, "data_channel.cpp", "Data channel send failed: {}", error->message);
    g_error_free(error);
  }
  return ok;
}

void DataChannel::close() { gst_webrtc_data_channel_close(channel_); }

}  // namespace kest::engine
