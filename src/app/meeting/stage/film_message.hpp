#pragma once
// The "film" data message a presenter sends about the film it plays, and the
// film bar's mute step. Pure.

#include <string>

#include <nlohmann/json.hpp>

namespace kest::meeting {

inline constexpr const char* film_topic = "film";

struct FilmAnnouncement {
  std::string title;
  bool playing = false;
  bool ended = false;
  double at = 0;
  double length = 0;
};

// {"title","playing","ended","at","length"} in this order; "at" and "length"
// as floating-point numbers in their shortest exact form (300.0 keeps its
// decimal), null when not finite. Its compact dump is the packet's payload.
nlohmann::ordered_json film_message(const FilmAnnouncement& film);

// The mute button: from the slider's value `shown` when the bar was drawn and
// the volume remembered before muting, the new volume and the new memory.
struct MuteStep {
  float volume = 0;
  float before_mute = 0;
  bool operator==(const MuteStep&) const = default;
};
MuteStep film_mute_step(float shown, float before_mute);

}  // namespace kest::meeting
