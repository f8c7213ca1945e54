/*
 * Fills JSON templates with fmt and builds the larger answers from the smaller ones: home_json
 * joins a user, two meeting lists and a fixed personal room. Codes, passcodes and links follow
 * from a meeting's id, and a recording's default link from its token, so tests can predict them.
 * Texts go in unescaped; a caller that needs a control character writes the JSON escape itself.
 */
#pragma once
// Server answers of the portal's requests, as the fake server sends them.

#include <string>
#include <vector>

#include <fmt/format.h>

namespace kest::portal::testing {

inline std::string me_json(const std::string& name = "Ann Lee", const std::string& avatar = "") {
  return fmt::format(R"({{"id":7,"name":"{}","email":"ann@example.org","admin":false,"avatar":"{}"}})", name, avatar);
}

struct MeetingJson {
  long id = 1;
  std::string topic = "Weekly sync";
  std::string kind = "scheduled";
  std::string at = "2026-12-14T14:05:00Z";
  bool live = false;
  bool theater = false;
};

inline std::string meeting_json(const MeetingJson& m) {
  // Id 5 gives code c5, passcode pw5 and the number 105 005 007. An empty time is sent as null,
  // without quotes.
  return fmt::format(
      R"({{"id":{0},"code":"c{0}","pretty":"{1:03} {2:03} {3:03}","topic":"{4}","kind":"{5}","start":null,)"
      R"("duration":30,"passcode":"pw{0}","url":"https://kest.example/j/c{0}?pwd=pw{0}","live":{6},)"
      R"("theater":{7},"at":{8}}})",
      m.id, 100 + m.id % 900, m.id % 1000, 7, m.topic, m.kind, m.live, m.theater,
      m.at.empty() ? std::string("null") : "\"" + m.at + "\"");
}

inline std::string meetings_json(const std::vector<MeetingJson>& meetings) {
  std::string out = "[";
  // The text starts as one bracket, so a longer one means a meeting is already in and a comma is
  // due.
  for (const auto& m : meetings) out += (out.size() > 1 ? "," : "") + meeting_json(m);
  return out + "]";
}

inline std::string home_json(const std::vector<MeetingJson>& upcoming, const std::vector<MeetingJson>& anytime,
                             const std::string& me = me_json()) {
  return fmt::format(R"({{"me":{},"upcoming":{},"anytime":{},"personal":{}}})", me, meetings_json(upcoming),
                     meetings_json(anytime),
                     meeting_json({.id = 900, .topic = "Ann's room", .kind = "personal", .at = ""}));
}

inline std::string recording_json(const std::string& token, const std::string& topic, long long size,
                                  const std::string& status = "done", const std::string& url = "") {
  return fmt::format(
      R"({{"token":"{0}","topic":"{1}","by":"Ann Lee","created":"2026-01-15T09:30:00Z","seconds":1830,)"
      R"("size":{2},"status":"{3}","url":"{4}"}})",
      token, topic, size, status, url.empty() ? "/r/" + token + ".webm" : url);
}

}  // namespace kest::portal::testing
