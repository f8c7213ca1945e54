/*
 * Turns one line of text into calls on the server and a text to print. The line is cut into words
 * and the first word picks a branch, which checks its arguments before it calls the server.
 * Commands for the whole server come first; those after them take the second word as the room. No
 * state is kept between lines, and a refused line comes back as an error text.
 */
#include "fake_media_server/script_command.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <vector>

namespace kest::test::media {

namespace {

// Splits at any run of white space, so no word is empty. Quotes have no meaning.
std::vector<std::string> words_of(std::string_view line) {
  std::istringstream stream{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The words from `first` on, as written.
std::string rest_of(const std::vector<std::string>& words, std::size_t first) {
  // Joined by single spaces, since the split lost the original spacing. With `first` at the end
  // the text is empty, so "metadata r a" sets an empty text.
  std::string text;
  for (std::size_t i = first; i < words.size(); ++i) text += (i > first ? " " : "") + words[i];
  return text;
}

std::optional<livekit::TrackSource> source_named(std::string_view name) {
  if (name == "camera") return livekit::CAMERA;
  if (name == "microphone") return livekit::MICROPHONE;
  if (name == "screen") return livekit::SCREEN_SHARE;
  if (name == "screen-audio") return livekit::SCREEN_SHARE_AUDIO;
  return std::nullopt;
}

// The whole text must be the number: "12x", an empty text and an overflow all give nullopt. A
// minus sign is accepted, so callers check the range. In base 16 a "0x" prefix is refused, as
// parsing stops at the x.
std::optional<int> number(std::string_view text, int base = 10) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Turns the server's yes or no into a command's answer; success prints nothing.
std::expected<std::string, std::string> done(bool found) {
  if (!found) return std::unexpected("no such participant");
  return std::string();
}

}  // namespace

std::expected<std::string, std::string> run_script_command(FakeMediaServer& server, std::string_view line) {
  const auto words = words_of(line);
  if (words.empty() || words[0].starts_with("#")) return std::string();
  const std::string& command = words[0];
  if (command == "outage" && words.size() == 2) {
    auto seconds = number(words[1]);
    if (!seconds || *seconds <= 0) return std::unexpected("outage <seconds>");
    server.outage(std::chrono::seconds(*seconds));
    return std::string();
  }
  if (command == "loss" && (words.size() == 2 || words.size() == 3)) {
    auto down = number(words[1]);
    // With one figure the publishers' share is passed as 0, so "loss 10" sets 0.1 and 0.0.
    auto up = words.size() == 3 ? number(words[2]) : std::optional<int>(0);
    if (!down || !up || *down < 0 || *up < 0 || *down > 50 || *up > 50)
      return std::unexpected("loss <percent to subscribers> [<percent from publishers>], each 0..50");
    server.set_loss({.to_subscribers = *down / 100.0, .from_publishers = *up / 100.0});
    return std::string();
  }
  if (command == "bandwidth" && words.size() == 2) {
    auto kbps = number(words[1]);
    if (!kbps || *kbps < 0) return std::unexpected("bandwidth <kbit/s>");
    // Widened before the multiplication: 3000000 kbit/s makes 3000000000, which no longer fits an
    // int.
    server.cap_publisher_bandwidth(static_cast<std::uint64_t>(*kbps) * 1000);
    return std::string();
  }
  // Everything below reads words[1], so this check has to stay ahead of it.
  if (words.size() < 2) return std::unexpected("a room is expected");
  const std::string& room = words[1];

  if (command == "bot" && words.size() >= 3) {
    // The name starts as the identity until a name= option replaces it.
    BotSpec bot{.identity = words[2], .name = words[2], .camera = false};
    // Options come in any order and a later name or colour wins. "colour=ff8000" gives 16744448; a
    // colour that does not parse reaches the last branch and is refused as an unknown option.
    for (std::size_t i = 3; i < words.size(); ++i) {
      const auto& option = words[i];
      if (option == "camera")
        bot.camera = true;
      else if (option == "microphone")
        bot.microphone = true;
      else if (option == "screen")
        bot.screen_share = true;
      else if (option == "screen-audio")
        bot.screen_share_audio = true;
      else if (option.starts_with("name="))
        bot.name = option.substr(5);
      else if (auto colour = option.starts_with("colour=") ? number(option.substr(7), 16) : std::nullopt)
        bot.colour = static_cast<std::uint32_t>(*colour);
      else
        return std::unexpected("unknown bot option " + option);
    }
    return "sid " + server.add_bot(room, bot);
  }
  if (command == "remove" && words.size() == 3) return done(server.remove_participant(room, words[2]));
  if (command == "metadata" && words.size() >= 3)
    return done(server.set_participant_metadata(room, words[2], rest_of(words, 3)));
  if (command == "room-metadata") {
    server.set_room_metadata(room, rest_of(words, 2));
    return std::string();
  }
  if (command == "speakers") {
    // With no words after the room the list is empty and is still sent.
    std::vector<std::pair<std::string, float>> levels;
    for (std::size_t i = 2; i < words.size(); ++i) {
      // Cut at the first equals sign, so an identity cannot contain one: "ann=0.5" gives ann and
      // 0.5.
      const auto equals = words[i].find('=');
      if (equals == std::string::npos) return std::unexpected("speakers are <identity>=<level>");
      levels.emplace_back(words[i].substr(0, equals), std::stof(words[i].substr(equals + 1)));
    }
    server.set_speakers(room, levels);
    return std::string();
  }
  if (command == "mute" && words.size() == 5) {
    auto source = source_named(words[3]);
    // Both words are checked because the call below compares with "on" alone; a typo would
    // otherwise unmute.
    if (!source || (words[4] != "on" && words[4] != "off"))
      return std::unexpected("mute <room> <identity> <source> on|off");
    return done(server.set_track_muted(room, words[2], *source, words[4] == "on"));
  }
  if ((command == "unpublish" || command == "packets" || command == "keyframe") && words.size() == 4) {
    auto source = source_named(words[3]);
    if (!source) return std::unexpected(command + " <room> <identity> <source>");
    if (command == "unpublish") return done(server.unpublish_track(room, words[2], *source));
    if (command == "keyframe") return done(server.request_keyframe(room, words[2], *source));
    // Live tracks stand ahead of unpublished ones, so after a republish the search finds the
    // current track first.
    auto tracks = server.tracks(room);
    for (const auto& track : server.unpublished_tracks(room)) tracks.push_back(track);
    auto track = std::ranges::find_if(tracks, [&](const TrackState& t) {
      return t.identity == words[2] && t.source == *source;
    });
    if (track == tracks.end()) return std::unexpected("no such track");
    return "packets " + std::to_string(track->received);
  }
  if (command == "data" && words.size() >= 3) {
    // "data r chat hello all" has the topic chat and the payload "hello all".
    server.send_data(room, {.payload = rest_of(words, 3), .topic = words[2]});
    return std::string();
  }
  if (command == "leave" && (words.size() == 4 || words.size() == 5)) {
    auto reason = number(words[3]);
    auto action = words.size() == 5 ? number(words[4]) : std::optional<int>(0);
    // The action must be one the protocol's enum knows; the reason need only be a number.
    if (!reason || !action || !livekit::LeaveRequest::Action_IsValid(*action))
      return std::unexpected("leave <room> <identity> <reason> [<action>]");
    return done(server.send_leave(room, words[2], static_cast<livekit::DisconnectReason>(*reason),
                                  static_cast<livekit::LeaveRequest::Action>(*action)));
  }
  if (command == "cut" && words.size() == 3) return done(server.close_abruptly(room, words[2]));
  if (command == "move" && words.size() == 4) return done(server.move_participant(room, words[2], words[3]));
  // Without a name the identity is used for it.
  if (command == "token" && (words.size() == 3 || words.size() == 4))
    return "token " + server.token(room, words[2], words.size() == 4 ? words[3] : words[2]);
  // A known command with the wrong number of words matches no branch and ends here too.
  return std::unexpected("unknown command: " + command);
}

}  // namespace kest::test::media
