/*
 * Wraps a webrtcbin data channel so that its state is handled on one executor. GObject signals
 * arrive on the emitting thread, and the static callbacks only copy what they need and post it to
 * the executor. There flush() opens the way for queued messages and the message handler runs.
 * Since open_ and waiting_ have no lock, send() belongs on that executor too.
 */
#include "fake_media_server/data_channel.hpp"

#include <boost/asio/post.hpp>

#include "fake_media_server/server_log.hpp"

namespace kest::test::media {

// The signals are connected before the state is read, so a channel that opens in between is still
// noticed. They carry a raw pointer, which is why the destructor disconnects them before dropping
// the channel reference.
std::shared_ptr<DataChannel> DataChannel::wrap(GstWebRTCDataChannel* channel, boost::asio::any_io_executor executor) {
  std::shared_ptr<DataChannel> wrapped(new DataChannel(channel, std::move(executor)));
  g_signal_connect(channel, "on-open", G_CALLBACK(&DataChannel::opened), wrapped.get());
  g_signal_connect(channel, "on-message-data", G_CALLBACK(&DataChannel::message_data), wrapped.get());
  GstWebRTCDataChannelState state{};
  g_object_get(channel, "ready-state", &state, nullptr);
  wrapped->open_ = state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  return wrapped;
}

DataChannel::DataChannel(GstWebRTCDataChannel* channel, boost::asio::any_io_executor executor)
    : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))), executor_(std::move(executor)) {}

DataChannel::~DataChannel() {
  g_signal_handlers_disconnect_by_data(channel_, this);
  gst_object_unref(channel_);
}

std::string DataChannel::label() const {
  gchar* label = nullptr;
  g_object_get(channel_, "label", &label, nullptr);
  std::string out = label ? label : "";
  g_free(label);
  return out;
}

void DataChannel::send(std::string bytes) {
  if (!open_) {
    // With 256 messages waiting, the next one is logged and dropped; the earlier ones keep their
    // place.
    if (waiting_.size() >= max_waiting) {
      server_log("data channel {}: not open, a message dropped", label());
      return;
    }
    waiting_.push_back(std::move(bytes));
    return;
  }
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GError* error = nullptr;
  if (!gst_webrtc_data_channel_send_data_full(channel_, data, &error)) {
    server_log("data channel {}: send failed: {}", label(), error ? error->message : "unknown");
    if (error) g_error_free(error);
  }
  g_bytes_unref(data);
}

void DataChannel::flush() {
  // Set before the loop, because send() would otherwise put each message back in the queue.
  open_ = true;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& bytes : waiting) send(std::move(bytes));
}

void DataChannel::opened(GstWebRTCDataChannel*, DataChannel* self) {
  // The weak pointer lets a post that runs after the wrapper is gone do nothing.
  boost::asio::post(self->executor_, [weak = self->weak_from_this()] {
    if (auto channel = weak.lock()) channel->flush();
  });
}

void DataChannel::message_data(GstWebRTCDataChannel*, GBytes* data, DataChannel* self) {
  gsize size = 0;
  // Null data leaves the size at zero, so the handler receives an empty string. The copy is needed
  // because the bytes are used after this callback returns.
  const auto* bytes = static_cast<const char*>(data ? g_bytes_get_data(data, &size) : nullptr);
  std::string copy(bytes ? bytes : "", size);
  boost::asio::post(self->executor_, [weak = self->weak_from_this(), copy = std::move(copy)]() mutable {
    auto channel = weak.lock();
    if (channel && channel->handler_) channel->handler_(std::move(copy));
  });
}

}  // namespace kest::test::media
