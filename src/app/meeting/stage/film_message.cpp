/*
 * Builds the message that describes a presenter's film, and works out what a press of the mute
 * button does to the volume.
 */
#include "app/meeting/stage/film_message.hpp"

#include <cmath>

namespace kest::meeting {
namespace {

nlohmann::ordered_json number_or_null(double value) {
  // JSON has no form for NaN or infinity, so an unknown length becomes null.
  if (!std::isfinite(value)) return nullptr;
  return value;  // stored as a float, so a whole number dumps as 300.0
}

}  // namespace

nlohmann::ordered_json film_message(const FilmAnnouncement& film) {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["title"] = film.title;
  message["playing"] = film.playing;
  message["ended"] = film.ended;
  message["at"] = number_or_null(film.at);
  message["length"] = number_or_null(film.length);
  return message;
}

MuteStep film_mute_step(float shown, float before_mute) {
  // Muting at 0.6 gives volume 0 and memory 0.6; the next press, shown at 0, brings back 0.6. With
  // no memory it goes to full volume.
  if (shown > 0) return {0, shown};
  return {before_mute > 0 ? before_mute : 1.0f, before_mute};
}

}  // namespace kest::meeting
