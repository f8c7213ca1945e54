#pragma once
// The platform audio layer: the computer's microphone and speakers through
// the media engine's audio device. Opening it takes a hold on the real device
// (the sound server) and starts playout there, so that remote sound is heard
// as soon as it arrives. The microphone records only while one of the
// process's microphone tracks sends: muting the last one (or letting the last
// one go) closes the recording stream, so the sound server shows nothing
// recording; sending again reopens it. The hold ends with the last copy of
// the handle: playout returns to the engine's silent device and recording
// stops.
//
// Every operation waits for the engine's worker thread, and the sound
// server's answers with it: call them off the UI thread. Recording starts and
// stops on a thread of its own ("kest-mic"), so muting never waits.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "livekit/error.hpp"
#include "livekit/local_track.hpp"

namespace kest::livekit {

class PlatformAudio {
 public:
  // One device as the sound server names it: `id` chooses it, `name` is for
  // people.
  struct Device {
    std::string id;
    std::string name;
    bool operator==(const Device&) const = default;
  };
  struct Devices {
    std::vector<Device> speakers;
    std::vector<Device> microphones;
  };

  // Fails (Error::Kind::Audio) when no sound server answers or nothing can
  // be played.
  static std::expected<PlatformAudio, Error> open();

  // What the sound server offers now, each direction read in one go: every
  // name stands beside its own device's id even while devices come and go.
  Devices devices() const;
  // Plays (records) through the device with that id from now on, also in the
  // middle of a call; an id that names no device changes nothing.
  std::expected<void, Error> choose_speaker(const std::string& id) const;
  std::expected<void, Error> choose_microphone(const std::string& id) const;

  // `handler` learns when the sound server goes away (false: nothing plays
  // or records) and when it is back (true: the streams in use reopened), on
  // the audio device's own thread, until the answer is dropped.
  std::shared_ptr<void> watch_sound_server(std::function<void(bool available)> handler) const;

  // A new track over the microphone, named `name` in the session; it sends
  // from the start. A recording the sound server refuses is logged; the
  // track then carries silence.
  LocalAudioTrack microphone_track(std::string name) const;

 private:
  struct Hold;
  explicit PlatformAudio(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
  std::shared_ptr<Hold> hold_;
};

}  // namespace kest::livekit
