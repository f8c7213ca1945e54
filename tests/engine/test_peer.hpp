/*
 * Lets tests run two peers in one process and wait for what they report. Engine callbacks write
 * into a Peer, FrameSink or ChannelObserver through its Waiter, whose lock guards that state, and
 * the test blocks on a predicate over it. Call connect_to on both peers before negotiate, since a
 * candidate gathered without a remote is recorded but not sent on. negotiate then drives create
 * and set on either side, while candidates pass straight between the peers, held back until the
 * receiver has its remote description.
 */
#pragma once
// Test peers on one engine: connections that trade candidates through the test
// (loopback candidates only), frame generators and frame-collecting sinks.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "engine/peer_connection_factory.hpp"

namespace kest::engine::testing {

using namespace std::chrono_literals;

// Waits on a predicate that other threads change, with a bound.
class Waiter {
 public:
  // The condition runs with the mutex held, and false means that the bound passed first. It must
  // not call update or wait_for on the same Waiter, because the mutex is not recursive.
  template <typename F>
  bool wait_for(F condition, std::chrono::milliseconds bound = 40s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, condition);
  }
  template <typename F>
  void update(F change) {
    {
      // Changing the state under the lock closes the gap between a waiter's check and its sleep,
      // where a notification would otherwise be lost.
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

inline std::shared_ptr<PeerConnectionFactory> loopback_factory() {
  PeerConnectionFactoryDependencies deps;
  deps.ice_local_addresses = {"127.0.0.1"};
  return PeerConnectionFactory::create(std::move(deps));
}

// Collects decoded frames and remembers the colour at the picture's centre.
class FrameSink final : public VideoSink {
 public:
  void on_frame(const VideoFrame& frame) override {
    auto picture = frame.buffer->to_i420();
    int x = picture->width() / 2, y = picture->height() / 2;
    waiter.update([&] {
      ++frames;
      width = picture->width();
      height = picture->height();
      centre_y = picture->data_y()[y * picture->stride_y() + x];
      // Chroma planes have half the size in both directions, so the centre is halved again: in a
      // 640x480 picture luma is read at 320,240 and chroma at 160,120. Rows are stepped by stride,
      // which can exceed the width.
      centre_u = picture->data_u()[(y / 2) * picture->stride_u() + x / 2];
      centre_v = picture->data_v()[(y / 2) * picture->stride_v() + x / 2];
    });
  }
  // `count` is the total since the sink was made, so a test that wants ten more frames passes the
  // number it has seen plus ten.
  bool wait_frames(int count, std::chrono::milliseconds bound = 40s) {
    return waiter.wait_for([&] { return frames >= count; }, bound);
  }

  Waiter waiter;
  int frames = 0;
  int width = 0, height = 0;
  int centre_y = 0, centre_u = 0, centre_v = 0;
};

// Pushes plain-coloured frames into a source at a steady rate until stopped.
class FrameGenerator {
 public:
  FrameGenerator(std::shared_ptr<VideoTrackSource> source, int width, int height, uint8_t y, uint8_t u, uint8_t v,
                 int fps = 30)
      : source_(std::move(source)) {
    picture_ = I420Buffer::create(width, height);
    picture_->fill(y, u, v);
    thread_ = std::thread([this, fps] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        source_->on_frame(VideoFrame{picture_, time_micros()});
        // Deadlines add up from the start time, so the time spent in on_frame does not slow the
        // rate. At 30 fps the step is 33333 microseconds; an `fps` of zero would divide by zero.
        next += std::chrono::microseconds(1'000'000 / fps);
        std::this_thread::sleep_until(next);
      }
    });
  }
  // Without the join the thread would go on using destroyed members, and destroying a joinable
  // std::thread ends the process. The wait lasts about one frame interval.
  ~FrameGenerator() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<VideoTrackSource> source_;
  std::shared_ptr<I420Buffer> picture_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Peer : public PeerConnectionObserver {
 public:
  // `pc` stays null when creation fails, so check it before use.
  explicit Peer(std::shared_ptr<PeerConnectionFactory> factory) : factory_(std::move(factory)) {
    auto created = factory_->create_peer_connection({}, this);
    if (created) pc = *created;
  }
  // Releases the connection while the members its callbacks write to still exist; the vectors
  // declared after `pc` would otherwise be destroyed before it. This holds only when nobody else
  // keeps a copy of `pc`.
  ~Peer() override { pc.reset(); }

  // Candidates go to `remote` (only loopback ones); before the remote side
  // has our description they wait.
  void connect_to(Peer* remote) { remote_ = remote; }

  void on_ice_candidate(const IceCandidate& candidate) override {
    if (!candidate.candidate().is_loopback()) return;
    waiter.update([&] { gathered.push_back(candidate.candidate()); });
    if (remote_) remote_->take_candidate(std::make_unique<IceCandidate>(candidate));
  }
  void on_ice_gathering_change(IceGatheringState state) override {
    waiter.update([&] { gathering = state; });
  }
  bool wait_gathering_complete() {
    return waiter.wait_for([&] { return gathering == IceGatheringState::Complete; });
  }
  // The local description with the gathered candidates in its first section.
  std::unique_ptr<SessionDescription> local_description_with_candidates() {
    auto description = pc->local_description();
    if (!description) return nullptr;
    std::vector<Candidate> candidates;
    // update serves here as a locked read. Call wait_gathering_complete first to get the whole
    // list.
    waiter.update([&] { candidates = gathered; });
    for (const auto& c : candidates) description->add_media_attribute(0, c.to_string());
    return description;
  }
  void take_candidate(std::unique_ptr<IceCandidate> candidate) {
    std::unique_lock lock(candidates_mutex_);
    if (!remote_set_) {
      pending_.push_back(std::move(candidate));
      return;
    }
    // Unlocked first, so that the engine is not called with this mutex held. The result of adding
    // the candidate is ignored.
    lock.unlock();
    pc->add_ice_candidate(std::move(candidate), [](RtcErrorOr<void>) {});
  }
  // Call it once the connection has accepted the remote description. The flag and the queue change
  // under one lock, so a candidate arriving meanwhile is either in the swapped queue or sees the
  // flag and goes straight to the connection. A later round finds the queue empty.
  void remote_description_set() {
    std::vector<std::unique_ptr<IceCandidate>> pending;
    {
      std::lock_guard lock(candidates_mutex_);
      remote_set_ = true;
      pending.swap(pending_);
    }
    for (auto& c : pending) pc->add_ice_candidate(std::move(c), [](RtcErrorOr<void>) {});
  }

  void on_track(std::shared_ptr<RtpTransceiver> transceiver) override {
    waiter.update([&] { tracks.push_back(transceiver); });
  }
  void on_remove_track(std::shared_ptr<RtpReceiver> receiver) override {
    waiter.update([&] { removed.push_back(receiver); });
  }
  void on_data_channel(std::shared_ptr<DataChannel> channel) override {
    waiter.update([&] { channels.push_back(channel); });
  }
  void on_negotiation_needed_event(uint32_t) override {
    waiter.update([&] { ++negotiation_needed; });
  }
  void on_connection_change(PeerConnectionState state) override {
    waiter.update([&] { connection = state; });
  }

  Waiter waiter;
  std::shared_ptr<PeerConnection> pc;
  std::vector<std::shared_ptr<RtpTransceiver>> tracks;
  std::vector<std::shared_ptr<RtpReceiver>> removed;
  std::vector<std::shared_ptr<DataChannel>> channels;
  int negotiation_needed = 0;
  std::vector<Candidate> gathered;
  IceGatheringState gathering = IceGatheringState::New;
  PeerConnectionState connection = PeerConnectionState::New;

 private:
  std::shared_ptr<PeerConnectionFactory> factory_;
  // Not owned: the remote peer must stay alive as long as this one can report candidates.
  Peer* remote_ = nullptr;
  std::mutex candidates_mutex_;
  bool remote_set_ = false;
  std::vector<std::unique_ptr<IceCandidate>> pending_;
};

// Blocking forms of the asynchronous operations, for tests.
class CreateObserver final : public CreateSessionDescriptionObserver {
 public:
  // A promise takes a single value and a second would throw, so each observer serves one
  // operation; a failure arrives as the error side of the same result.
  void on_success(std::unique_ptr<SessionDescription> d) override { result.set_value(std::move(d)); }
  void on_failure(RtcError e) override { result.set_value(std::unexpected(std::move(e))); }
  std::promise<RtcErrorOr<std::unique_ptr<SessionDescription>>> result;
};

class SetObserver final : public SetLocalDescriptionObserver, public SetRemoteDescriptionObserver {
 public:
  void on_set_local_description_complete(RtcErrorOr<void> r) override { result.set_value(std::move(r)); }
  void on_set_remote_description_complete(RtcErrorOr<void> r) override { result.set_value(std::move(r)); }
  std::promise<RtcErrorOr<void>> result;
};

// Blocks without a bound until the observer is called, so it must not run on the thread that
// delivers the engine's callbacks. An error is returned, not thrown.
inline RtcErrorOr<std::unique_ptr<SessionDescription>> create(PeerConnection& pc, bool offer,
                                                             const OfferAnswerOptions& options = {}) {
  auto observer = std::make_shared<CreateObserver>();
  auto future = observer->result.get_future();
  if (offer)
    pc.create_offer(observer, options);
  else
    pc.create_answer(observer, options);
  return future.get();
}

inline RtcErrorOr<void> set(PeerConnection& pc, bool local, std::unique_ptr<SessionDescription> description) {
  auto observer = std::make_shared<SetObserver>();
  auto future = observer->result.get_future();
  if (local)
    pc.set_local_description(std::move(description), observer);
  else
    pc.set_remote_description(std::move(description), observer);
  return future.get();
}

// Drops every candidate line that is not on the loopback address.
inline std::unique_ptr<SessionDescription> loopback_only(const SessionDescription& description) {
  std::string out;
  for (auto& line : description.session_lines()) out += std::string(1, line.type) + "=" + line.value + "\r\n";
  for (auto& section : description.media()) {
    out += "m=" + section.media + " " + std::to_string(section.port) + " " + section.protocol;
    for (auto& f : section.formats) out += " " + f;
    out += "\r\n";
    for (auto& line : section.lines) {
      if (line.type == 'a' && line.value.starts_with("candidate:")) {
        auto c = Candidate::parse(line.value);
        if (!c || !c->is_loopback()) continue;
      }
      out += std::string(1, line.type) + "=" + line.value + "\r\n";
    }
  }
  return std::move(*SessionDescription::parse(description.type(), out));
}

// The description with section `index` offering only `codec` (a video
// codec at 90 kHz), under a payload type no other section uses, as a server
// writes a section this engine may not take.
inline std::unique_ptr<SessionDescription> with_only_codec(const SessionDescription& description, size_t index,
                                                           const std::string& codec) {
  // Formats of all sections count as used, because bundled sections share one payload type space.
  // With 96, 97 and 98 taken, the search from 96 ends at 99.
  std::set<std::string> used;
  for (auto& section : description.media()) used.insert(section.formats.begin(), section.formats.end());
  int free_type = 96;
  while (free_type < 127 && used.contains(std::to_string(free_type))) ++free_type;
  const std::string type = std::to_string(free_type);
  std::string out;
  for (auto& line : description.session_lines()) out += std::string(1, line.type) + "=" + line.value + "\r\n";
  for (size_t i = 0; i < description.media().size(); ++i) {
    const auto& section = description.media()[i];
    const bool replaced = i == index;
    out += "m=" + section.media + " " + std::to_string(section.port) + " " + section.protocol;
    if (replaced)
      out += " " + type;
    else
      for (auto& f : section.formats) out += " " + f;
    out += "\r\n";
    for (auto& line : section.lines) {
      // These attributes refer to the payload types just removed from the m= line. The section's
      // other attributes stay as they are.
      if (replaced && line.type == 'a' &&
          (line.value.starts_with("rtpmap:") || line.value.starts_with("fmtp:") || line.value.starts_with("rtcp-fb:")))
        continue;
      out += std::string(1, line.type) + "=" + line.value + "\r\n";
    }
    // With type 99 and codec AV1 this gives a=rtpmap:99 AV1/90000. An `index` past the last
    // section replaces nothing.
    if (replaced) out += "a=rtpmap:" + type + " " + codec + "/90000\r\n";
  }
  return std::move(*SessionDescription::parse(description.type(), out));
}

// One offer/answer round from `offerer` to `answerer`; empty on success,
// otherwise the failing step's error.
inline std::optional<std::string> negotiate(Peer& offerer, Peer& answerer, const OfferAnswerOptions& options = {}) {
  auto offer = create(*offerer.pc, true, options);
  if (!offer) return "create offer: " + offer.error().message();
  // Cloned because `set` consumes the original, while the other peer still needs the text.
  auto offer_copy = (*offer)->clone();
  if (getenv("KEST_DUMP_SDP")) fprintf(stderr, "OFFER\n%s\n", offer_copy->to_string().c_str());
  if (auto e = set(*offerer.pc, true, std::move(*offer)); !e) return "set local offer: " + e.error().message();
  if (auto e = set(*answerer.pc, false, loopback_only(*offer_copy)); !e)
    return "set remote offer: " + e.error().message();
  // Comes after the remote offer is accepted, and hands over the candidates queued since the
  // offerer began gathering.
  answerer.remote_description_set();
  auto answer = create(*answerer.pc, false);
  if (!answer) return "create answer: " + answer.error().message();
  auto answer_copy = (*answer)->clone();
  if (getenv("KEST_DUMP_SDP")) fprintf(stderr, "ANSWER\n%s\n", answer_copy->to_string().c_str());
  if (auto e = set(*answerer.pc, true, std::move(*answer)); !e) return "set local answer: " + e.error().message();
  if (auto e = set(*offerer.pc, false, loopback_only(*answer_copy)); !e)
    return "set remote answer: " + e.error().message();
  offerer.remote_description_set();
  return std::nullopt;
}

// Records a data channel's messages.
class ChannelObserver final : public DataChannelObserver {
 public:
  void on_state_change() override {
    // Nothing is stored; the empty change only wakes waiters, so a predicate that reads the
    // channel's own state is checked again.
    waiter.update([] {});
  }
  void on_message(const DataBuffer& buffer) override {
    waiter.update([&] { messages.emplace_back(buffer.as_text()); });
  }
  Waiter waiter;
  std::vector<std::string> messages;
};

}  // namespace kest::engine::testing
