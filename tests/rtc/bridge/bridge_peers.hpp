/*
 * Runs offer/answer rounds between two connections in one process and records what they report.
 * negotiate goes through create_description and set_description, which turn completion callbacks
 * into waits of at most 20 seconds. Meanwhile the observer writes into an Events object shared
 * with the test and passes candidates to the other BridgePeer, which queues them until
 * remote_description_set. Link the peers in both directions with connect_to before negotiating,
 * and keep both alive while candidates can still arrive.
 */
#pragma once
// Test peers driven only through the bridge's own operations: a recording
// observer that trickles loopback candidates to its remote peer, and
// blocking forms of the asynchronous operations.

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/test_peer.hpp"
#include "rtc/bridge/media_stream.hpp"
#include "rtc/bridge/peer_connection_factory.hpp"
#include "rtc/bridge/rtp.hpp"

namespace kest::rtc::bridge::testing {

using namespace std::chrono_literals;
using engine::testing::Waiter;

// ICE in tests gathers on the loopback address only.
inline std::shared_ptr<PeerConnectionFactory> loopback_factory() {
  // The variable is set for the whole process, replacing any earlier value, and before the factory
  // exists, so that nothing it creates can start without it.
  setenv("KEST_ICE_ADDRESSES", "127.0.0.1", 1);
  return PeerConnectionFactory::create(false, true);
}

// A context that carries the outcome of one asynchronous operation back.
template <typename Result>
struct Outcome final : PeerContext {
  // Can be fulfilled once: a second set_value throws. If the context is destroyed unfulfilled,
  // get() on the future throws a broken promise instead of waiting for the timeout.
  std::promise<Result> promise;
};

// The description, or the error of creating it.
using Created = std::expected<std::unique_ptr<SessionDescription>, RtcError>;

inline Created create_description(PeerConnection& pc, bool offer) {
  auto context = std::make_unique<Outcome<Created>>();
  // The future is taken before the context is moved into the call, as the promise is out of reach
  // afterwards.
  auto future = context->promise.get_future();
  // The cast is unchecked and holds only because these callbacks are always passed together with
  // an Outcome<Created>. They capture nothing, so a completion after the timeout touches no local
  // of this function.
  auto on_success = [](std::unique_ptr<PeerContext> c, std::unique_ptr<SessionDescription> d) {
    static_cast<Outcome<Created>&>(*c).promise.set_value(std::move(d));
  };
  auto on_error = [](std::unique_ptr<PeerContext> c, RtcError e) {
    static_cast<Outcome<Created>&>(*c).promise.set_value(std::unexpected(std::move(e)));
  };
  if (offer) {
    pc.create_offer({}, std::move(context), on_success, on_error);
  } else {
    pc.create_answer({}, std::move(context), on_success, on_error);
  }
  if (future.wait_for(20s) != std::future_status::ready) return std::unexpected(RtcError{INTERNAL_ERROR, "timeout"});
  return future.get();
}

// Use it only with an Outcome<RtcError> as context, because the cast is unchecked. Success also
// arrives here, as an error of type NONE.
inline SdpCompletion complete_into() {
  return [](std::unique_ptr<PeerContext> c, RtcError e) {
    static_cast<Outcome<RtcError>&>(*c).promise.set_value(std::move(e));
  };
}

// Blocks the caller, so it must not run on the signaling thread: the completion needs that thread
// and could not arrive before the timeout.
inline RtcError wait_outcome(std::future<RtcError> future) {
  if (future.wait_for(20s) != std::future_status::ready) return RtcError{INTERNAL_ERROR, "timeout"};
  return future.get();
}

// The description is consumed; a caller that also needs it for the other peer clones it first.
inline RtcError set_description(PeerConnection& pc, bool local, std::unique_ptr<SessionDescription> description) {
  auto context = std::make_unique<Outcome<RtcError>>();
  auto future = context->promise.get_future();
  if (local) {
    pc.set_local_description(std::move(description), std::move(context), complete_into());
  } else {
    pc.set_remote_description(std::move(description), std::move(context), complete_into());
  }
  return wait_outcome(std::move(future));
}

inline RtcError add_candidate(PeerConnection& pc, const std::shared_ptr<IceCandidate>& candidate) {
  auto context = std::make_unique<Outcome<RtcError>>();
  auto future = context->promise.get_future();
  pc.add_ice_candidate(candidate, std::move(context), complete_into());
  return wait_outcome(std::move(future));
}

class BridgePeer;

// What the connection told the test, guarded by its waiter.
struct Events {
  Waiter waiter;
  std::vector<std::shared_ptr<RtpTransceiver>> tracks;
  std::vector<std::shared_ptr<RtpReceiver>> removed;
  std::vector<std::shared_ptr<DataChannel>> channels;
  std::vector<std::int32_t> signaling;
  // Only the latest state is kept here, whereas signaling above keeps the whole sequence.
  std::int32_t connection = 0;
  int candidates = 0;
  int negotiation_needed = 0;
};

class RecordingObserver final : public PeerConnectionObserverWrapper {
 public:
  // The events are shared, so they stay valid for the observer even if the peer that created them
  // is gone.
  RecordingObserver(std::shared_ptr<Events> events, std::function<void(std::shared_ptr<IceCandidate>)> trickle)
      : events_(std::move(events)), trickle_(std::move(trickle)) {}

  void on_signaling_change(std::int32_t state) override {
    events_->waiter.update([&] { events_->signaling.push_back(state); });
  }
  void on_add_stream(std::shared_ptr<MediaStream>) override {}
  void on_data_channel(std::shared_ptr<DataChannel> channel) override {
    events_->waiter.update([&] { events_->channels.push_back(channel); });
  }
  void on_renegotiation_needed() override {}
  void on_negotiation_needed_event(std::uint32_t) override {
    events_->waiter.update([&] { ++events_->negotiation_needed; });
  }
  void on_ice_connection_change(std::int32_t) override {}
  void on_standardized_ice_connection_change(std::int32_t) override {}
  void on_connection_change(std::int32_t state) override {
    events_->waiter.update([&] { events_->connection = state; });
  }
  void on_ice_gathering_change(std::int32_t) override {}
  void on_ice_candidate(std::shared_ptr<IceCandidate> candidate) override {
    events_->waiter.update([&] { ++events_->candidates; });
    if (candidate->candidate().find(" 127.0.0.1 ") != std::string::npos) trickle_(std::move(candidate));
  }
  void on_ice_candidate_error(std::string, std::int32_t, std::string, std::int32_t, std::string) override {}
  void on_ice_candidates_removed(std::vector<std::shared_ptr<Candidate>>) override {}
  void on_ice_connection_receiving_change(bool) override {}
  void on_ice_selected_candidate_pair_changed(CandidatePairChangeEvent) override {}
  void on_add_track(std::shared_ptr<RtpReceiver>, std::vector<std::shared_ptr<MediaStream>>) override {}
  void on_track(std::shared_ptr<RtpTransceiver> transceiver) override {
    events_->waiter.update([&] { events_->tracks.push_back(transceiver); });
  }
  void on_remove_track(std::shared_ptr<RtpReceiver> receiver) override {
    events_->waiter.update([&] { events_->removed.push_back(receiver); });
  }
  void on_interesting_usage(std::int32_t) override {}

 private:
  std::shared_ptr<Events> events_;
  std::function<void(std::shared_ptr<IceCandidate>)> trickle_;
};

// One connection of a loopback pair. Candidates trickle to the remote peer
// as they are gathered; the remote peer keeps them until it has our
// description.
class BridgePeer {
 public:
  explicit BridgePeer(PeerConnectionFactory& factory) {
    // The callback holds a plain pointer to this peer, which therefore must stay at its address;
    // the mutex member already rules out copying and moving.
    auto observer = std::make_unique<RecordingObserver>(events, [this](std::shared_ptr<IceCandidate> candidate) {
      if (remote_) remote_->take_candidate(std::move(candidate));
    });
    auto created = factory.new_peer_connection({}, std::move(observer));
    // When creation fails pc stays null. Only the destructor checks for that; negotiate and
    // trickle dereference it directly.
    if (created) pc = *created;
  }
  ~BridgePeer() {
    // Closing comes before the members are destroyed, because the observer's callback still
    // reaches into this object.
    if (pc) pc->close();
  }

  // The remote is not owned and has to outlive any candidate sent to it.
  void connect_to(BridgePeer* remote) { remote_ = remote; }

  void take_candidate(std::shared_ptr<IceCandidate> candidate) {
    std::unique_lock lock(mutex_);
    if (!remote_set_) {
      pending_.push_back(std::move(candidate));
      return;
    }
    // Released before calling into the connection, so the mutex is not held while foreign code
    // runs.
    lock.unlock();
    trickle(candidate);
  }

  void remote_description_set() {
    std::vector<std::shared_ptr<IceCandidate>> pending;
    {
      std::lock_guard lock(mutex_);
      remote_set_ = true;
      // Flag and queue change under one lock, so each candidate is either queued and sent below or
      // sent directly by take_candidate; none is lost or sent twice. A direct one may overtake
      // those from the queue.
      pending.swap(pending_);
    }
    for (auto& candidate : pending) trickle(candidate);
  }

  bool wait_connected() {
    // State 2 is the connected state; the wait uses the waiter's default limit.
    return events->waiter.wait_for([&] { return events->connection == 2; });
  }

  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<PeerConnection> pc;

 private:
  // Candidates arrive on the signaling thread, which the completion needs
  // too: nothing waits for it here.
  void trickle(const std::shared_ptr<IceCandidate>& candidate) {
    pc->add_ice_candidate(candidate, nullptr, [](std::unique_ptr<PeerContext>, RtcError) {});
  }

  BridgePeer* remote_ = nullptr;
  std::mutex mutex_;
  bool remote_set_ = false;
  std::vector<std::shared_ptr<IceCandidate>> pending_;
};

// One offer/answer round; empty on success, else the failing step.
inline std::optional<std::string> negotiate(BridgePeer& offerer, BridgePeer& answerer) {
  auto offer = create_description(*offerer.pc, true);
  if (!offer) return "create offer: " + offer.error().message;
  // Cloned now because setting the local description consumes the original.
  auto offer_copy = (*offer)->clone();
  if (auto e = set_description(*offerer.pc, true, std::move(*offer)); e.error_type != NONE)
    return "set local offer: " + e.message;
  if (auto e = set_description(*answerer.pc, false, std::move(offer_copy)); e.error_type != NONE)
    return "set remote offer: " + e.message;
  // Releases the queued candidates only once the remote offer has been applied; the offerer does
  // the same after the answer.
  answerer.remote_description_set();
  auto answer = create_description(*answerer.pc, false);
  if (!answer) return "create answer: " + answer.error().message;
  auto answer_copy = (*answer)->clone();
  if (auto e = set_description(*answerer.pc, true, std::move(*answer)); e.error_type != NONE)
    return "set local answer: " + e.message;
  if (auto e = set_description(*offerer.pc, false, std::move(answer_copy)); e.error_type != NONE)
    return "set remote answer: " + e.message;
  offerer.remote_description_set();
  return std::nullopt;
}

}  // namespace kest::rtc::bridge::testing
