/*
 * The engine under test gets a ScriptedClient, whose connect() hands out a session prepared by the
 * test. Events and frames flow to the engine through ScriptedQueue, and the engine's requests are
 * kept in lists that the test reads afterwards. Most requests change nothing else, so a test
 * pushes the events that a real server would send in answer. Scripted errors and participants have
 * to be in place before the engine makes the call that reads them.
 */
#pragma once
// A test double of the LiveKit client as the call engine uses it: the test
// pushes session events and frames, scripts remote participants and
// failures, and reads back every request the engine made. The end-to-end
// tests run the same engine on the real client against the fake media
// server; this one isolates the engine's own rules (the conversion table,
// the tables of received media, the slots).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "call/session.hpp"
#include "core/rt/runtime.hpp"

namespace kest::call::testing {

namespace asio = boost::asio;

// Carries values from plain test code to a coroutine. The end is an empty optional queued behind
// the values, and a single reader takes it, so the queue suits one consumer: a second one already
// waiting would not be woken by the mark.
template <typename T>
class ScriptedQueue {
 public:
  // try_send never waits and refuses a value when the buffer is full, so the large capacity is
  // what lets push() ignore its result. The channel runs on the runtime's executor, like the
  // engine's own work.
  ScriptedQueue() : channel_(rt::runtime().executor(), 1'000'000) {}
  void push(T value) { channel_.try_send(boost::system::error_code{}, std::optional<T>(std::move(value))); }
  // The end comes after what is queued (closing the channel would drop it).
  void end() { channel_.try_send(boost::system::error_code{}, std::nullopt); }
  asio::awaitable<std::optional<T>> next() {
    // After the mark has been taken, later calls return at once instead of waiting for a value.
    // Anything pushed after end() is therefore not delivered.
    if (ended_) co_return std::nullopt;
    // as_tuple gives a channel error as a value instead of an exception, so a cancelled receive
    // reads as the end too.
    auto [error, value] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (error || !value) {
      ended_ = true;
      co_return std::nullopt;
    }
    co_return std::move(value);
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)> channel_;
  std::atomic<bool> ended_ = false;
};

class ScriptedFrameStream final : public session::FrameStream {
 public:
  session::Task<std::optional<rtc::VideoFrame>> next() override { return frames.next(); }
  void close() override {
    // Set before the end is queued, so a reader woken by the end already sees the flag. Frames
    // pushed earlier are still delivered first.
    closed = true;
    frames.end();
  }
  void push(rtc::I420Buffer buffer) {
    // Only the buffer is set; the other fields of the frame keep their defaults.
    frames.push(rtc::VideoFrame{.buffer = std::make_unique<rtc::I420Buffer>(std::move(buffer))});
  }

  ScriptedQueue<rtc::VideoFrame> frames;
  std::atomic<bool> closed = false;
};

// Each call of frames() makes a new forwarding object over the one shared stream, so closing one
// of them ends the stream for all. `capacity` holds what the latest call asked for.
class ScriptedVideoTrack final : public session::RemoteVideoTrack {
 public:
  std::unique_ptr<session::FrameStream> frames(std::size_t capacity) override {
    this->capacity = capacity;
    auto made = std::make_unique<ForwardingStream>(stream);
    return made;
  }
  std::shared_ptr<ScriptedFrameStream> stream = std::make_shared<ScriptedFrameStream>();
  std::size_t capacity = 0;

 private:
  // The engine owns what frames() gives; the test keeps the stream itself.
  struct ForwardingStream final : session::FrameStream {
    explicit ForwardingStream(std::shared_ptr<ScriptedFrameStream> to) : to(std::move(to)) {}
    session::Task<std::optional<rtc::VideoFrame>> next() override { return to->next(); }
    void close() override { to->close(); }
    std::shared_ptr<ScriptedFrameStream> to;
  };
};

// Keeps each volume in the order it was set, so a test can check the steps and not just the last
// value.
class ScriptedAudioTrack final : public session::RemoteAudioTrack {
 public:
  void set_volume(double volume) override {
    std::lock_guard lock(mutex);
    volumes.push_back(volume);
  }
  std::vector<double> seen() {
    std::lock_guard lock(mutex);
    return volumes;
  }
  std::mutex mutex;
  std::vector<double> volumes;
};

// Requests are written down as text and have no effect: the view stays as constructed, and no
// subscription event follows unless the test pushes one.
class ScriptedPublication final : public session::RemotePublication {
 public:
  explicit ScriptedPublication(PublicationView view) : view_(std::move(view)) {}
  PublicationView view() const override { return view_; }
  void set_subscribed(bool subscribed) override { add(subscribed ? "subscribe" : "unsubscribe"); }
  void set_video_quality(Quality quality) override { add("quality " + std::to_string(static_cast<int>(quality))); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void add(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  PublicationView view_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

class ScriptedParticipant final : public session::RemoteParticipant {
 public:
  ParticipantView view() const override { return view_; }
  std::vector<std::shared_ptr<session::RemotePublication>> publications() const override {
    // The range constructor converts each pointer to the interface type; the objects stay shared
    // with the test.
    return {publications_.begin(), publications_.end()};
  }
  // A picture for cameras and screen shares unless `video` says otherwise.
  std::shared_ptr<ScriptedPublication> add(std::string sid, TrackSource source, std::optional<bool> video = {}) {
    PublicationView view{.sid = sid,
                         .source = source,
                         .video = video.value_or(source == TrackSource::Camera || source == TrackSource::ScreenShare)};
    // The same view goes into the participant's list and into the publication, so the engine reads
    // the same description either way. Nothing is locked here, so tracks should be added before
    // the engine can be reading the participant.
    view_.publications.push_back(view);
    return publications_.emplace_back(std::make_shared<ScriptedPublication>(view));
  }

  ParticipantView view_;
  std::vector<std::shared_ptr<ScriptedPublication>> publications_;
};

struct Published {
  std::string kind;  // "microphone", "video", "sound"
  std::string name;
  session::PublishOptions options;
  std::string sid;
};

class ScriptedSession final : public session::Session {
 public:
  session::Task<std::optional<session::Event>> next_event() override { return events.next(); }
  std::string metadata() const override { return metadata_text; }
  ParticipantView local_participant() const override { return {.identity = "me"}; }
  std::vector<std::shared_ptr<session::RemoteParticipant>> remote_participants() const override {
    std::lock_guard lock(mutex);
    return {participants.begin(), participants.end()};
  }

  session::Task<std::expected<session::LocalPublication, std::string>> publish(
      session::LocalTrack track, std::string name, session::PublishOptions options) override {
    // The lock may be held in this coroutine because nothing is awaited while it is held; a
    // suspended coroutine could resume on another thread, which must not unlock the mutex.
    std::lock_guard lock(mutex);
    // The error stays until the test clears it, and a refused track is not recorded.
    if (publish_error) co_return std::unexpected(*publish_error);
    const char* kind = std::holds_alternative<session::MicrophoneTrack>(track) ? "microphone"
                       : std::holds_alternative<session::VideoTrack>(track)    ? "video"
                                                                               : "sound";
    // The number is the count before this entry, so the first track gets TR_local0 and the second
    // TR_local1. Entries are not removed by unpublish(), which keeps the sids distinct.
    published.push_back({kind, name, options, "TR_local" + std::to_string(published.size())});
    co_return session::LocalPublication{published.back().sid};
  }
  void set_muted(const std::string& sid, bool muted) override {
    std::lock_guard lock(mutex);
    // Gives entries such as "TR_local0 muted". The sid is not checked against what was published.
    mutes.push_back(sid + (muted ? " muted" : " unmuted"));
  }
  session::Task<void> unpublish(std::string sid) override {
    std::lock_guard lock(mutex);
    unpublished.push_back(std::move(sid));
    co_return;
  }
  session::Task<void> publish_data(session::DataPacket packet) override {
    std::lock_guard lock(mutex);
    data.push_back(std::move(packet));
    co_return;
  }
  // As the LiveKit client does: a disconnect of the client's own, then the
  // end of the events.
  session::Task<void> close() override {
    // Each call is counted, so a test can tell a repeated close; a reader that has taken the end
    // sees nothing from it.
    ++closes;
    events.push(session::Disconnected{1});
    events.end();
    co_return;
  }

  // Public so that a test can hold it while it reads the lists below, which the engine fills from
  // its own threads.
  mutable std::mutex mutex;
  ScriptedQueue<session::Event> events;
  std::string metadata_text;
  std::vector<std::shared_ptr<ScriptedParticipant>> participants;
  std::optional<std::string> publish_error;
  std::vector<Published> published;
  std::vector<std::string> mutes;
  std::vector<std::string> unpublished;
  std::vector<session::DataPacket> data;
  std::atomic<int> closes = 0;
};

// A machine without devices or effects: the counts are zero, yet selecting any device reports
// success.
class ScriptedPlatformAudio final : public PlatformAudio {
 public:
  std::int16_t device_count(Direction) const override { return 0; }
  std::optional<Device> device_at(Direction, std::uint16_t) const override { return std::nullopt; }
  std::expected<void, std::string> select_playout_device(const std::string&) override { return {}; }
  std::expected<void, std::string> select_recording_device(const std::string&) override { return {}; }
  bool effect_available(Effect) const override { return false; }
  bool enable_effect(Effect, bool) override { return false; }
};

class ScriptedClient final : public session::Client {
 public:
  std::shared_ptr<PlatformAudio> open_platform_audio() override {
    // A null result is how a test scripts audio that cannot be opened.
    if (!audio_opens) return nullptr;
    auto audio = std::make_shared<ScriptedPlatformAudio>();
    // Kept as a weak pointer, so the test can see whether the engine has let go of the audio
    // without keeping it alive itself.
    opened_audio = audio;
    return audio;
  }
  session::Task<std::expected<std::shared_ptr<session::Session>, std::string>> connect(
      std::string url, std::string token, session::ConnectOptions options) override {
    // Recorded before the error is looked at, so a failed connect leaves its arguments too.
    connected_url = url;
    connected_token = token;
    connected_options = options;
    if (connect_error) co_return std::unexpected(*connect_error);
    // Each connect hands out the same session, so a second one meets the queue as the first left
    // it.
    co_return session;
  }

  bool audio_opens = true;
  std::optional<std::string> connect_error;
  // Made with the client, which lets a test fill in participants, metadata and events before the
  // engine connects.
  std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
  std::weak_ptr<PlatformAudio> opened_audio;
  std::string connected_url, connected_token;
  std::optional<session::ConnectOptions> connected_options;
};

}  // namespace kest::call::testing
