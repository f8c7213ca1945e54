#pragma once
// Data channels over SCTP. Observer calls come on the signaling thread;
// messages that arrive before an observer is registered are kept for it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.hpp"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace kest::engine {

class Thread;

struct DataChannelInit {
  bool ordered = true;
  std::optional<int> max_retransmit_time;  // ms
  std::optional<int> max_retransmits;
  std::string protocol;
  bool negotiated = false;
  int id = -1;
};

struct DataBuffer {
  std::vector<uint8_t> data;
  bool binary = false;

  static DataBuffer text(std::string_view text) { return {{text.begin(), text.end()}, false}; }
  std::string_view as_text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

class DataChannelObserver {
 public:
  virtual ~DataChannelObserver() = default;
  virtual void on_state_change() = 0;
  virtual void on_message(const DataBuffer& buffer) = 0;
  virtual void on_buffered_amount_change(uint64_t) {}
};

class DataChannel : public std::enable_shared_from_this<DataChannel> {
 public:
  enum class State { Connecting = 0, Open = 1, Closing = 2, Closed = 3 };

  // Takes a reference on `channel`; call attach() once it is inside a shared handle.
  DataChannel(GstWebRTCDataChannel* channel, Thread* signaling_thread);
  ~DataChannel();
  void attach();

  std::string label() const;
  std::string protocol() const;
  int id() const;
  bool ordered() const;
  std::optional<int> max_retransmits() const;
  std::optional<int> max_retransmit_time() const;
  State state() const;
  uint64_t buffered_amount() const;
  std::optional<RtcError> error() const;

  // The observer must stay alive until unregister_observer or the channel's end.
  void register_observer(DataChannelObserver* observer);
  void unregister_observer();
  // False when the channel is not open or the message could not be queued.
  bool send(const DataBuffer& buffer);
  void close();

 private:
  void post(std::function<void(DataChannel&)> task);
  void deliver(DataBuffer buffer);

  GstWebRTCDataChannel* channel_;
  Thread* signaling_thread_;
  mutable std::recursive_mutex mutex_;
  DataChannelObserver* observer_ = nullptr;
  std::deque<DataBuffer> pending_;
  std::optional<RtcError> error_;
  std::vector<unsigned long> handlers_;
};

}  // namespace kest::engine
