#pragma once
// How the result of an asynchronous SDP operation travels from the engine's
// signaling thread to the task that awaits it: the operation's context holds
// the sending half of a one-result channel; the completion sends into it
// without waiting, and a context released without a completion closes the
// channel, so the waiting task always wakes.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "rtc/bridge/peer_connection.hpp"

namespace kest::rtc {

namespace asio = boost::asio;

template <typename Result>
using ResultChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<Result>)>;

template <typename Result>
class SdpCompletion final : public bridge::PeerContext {
 public:
  explicit SdpCompletion(std::shared_ptr<ResultChannel<Result>> channel) : channel_(std::move(channel)) {}
  SdpCompletion(const SdpCompletion&) = delete;
  SdpCompletion& operator=(const SdpCompletion&) = delete;
  // Released without a result: the waiting side sees the channel closed.
  ~SdpCompletion() override {
    if (channel_) channel_->close();
  }

  // Never waits: the channel holds one result. When nobody waits any more
  // the result is dropped with the channel.
  void send(Result result) {
    channel_->try_send(boost::system::error_code(), std::optional<Result>(std::move(result)));
    channel_.reset();
  }

 private:
  std::shared_ptr<ResultChannel<Result>> channel_;
};

// The completion of a context handed back by the engine side; a context of
// another operation is a broken invariant.
template <typename Result>
SdpCompletion<Result>& completion_of(bridge::PeerContext* context, std::string_view label) {
  auto* completion = dynamic_cast<SdpCompletion<Result>*>(context);
  if (!completion) throw std::logic_error(std::string(label) + " received the context of another operation");
  return *completion;
}

}  // namespace kest::rtc
