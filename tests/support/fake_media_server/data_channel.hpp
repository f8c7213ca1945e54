#pragma once
// One webrtcbin data channel. Lives on the server thread: its callbacks are
// posted there; messages sent before it opens wait (a bounded few).

#include <gst/webrtc/webrtc.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

namespace kest::test::media {

class DataChannel : public std::enable_shared_from_this<DataChannel> {
 public:
  using MessageHandler = std::function<void(std::string bytes)>;

  // Takes a reference to `channel`.
  static std::shared_ptr<DataChannel> wrap(GstWebRTCDataChannel* channel, boost::asio::any_io_executor executor);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  std::string label() const;
  void on_message(MessageHandler handler) { handler_ = std::move(handler); }
  void send(std::string bytes);

 private:
  DataChannel(GstWebRTCDataChannel* channel, boost::asio::any_io_executor executor);
  static void opened(GstWebRTCDataChannel* channel, DataChannel* self);
  static void message_data(GstWebRTCDataChannel* channel, GBytes* data, DataChannel* self);
  void flush();

  static constexpr std::size_t max_waiting = 256;
  GstWebRTCDataChannel* channel_;
  boost::asio::any_io_executor executor_;
  MessageHandler handler_;
  std::deque<std::string> waiting_;
  bool open_ = false;
};

}  // namespace kest::test::media
