#pragma once
// The fake_media_server executable's commands, one a line, from its script
// file and then its standard input:
//
//   bot <room> <identity> [camera] [microphone] [screen] [screen-audio] [colour=RRGGBB] [name=<name>]
//   remove <room> <identity>
//   metadata <room> <identity> <text>
//   room-metadata <room> <text>
//   speakers <room> [<identity>=<level>]...
//   mute <room> <identity> camera|microphone|screen|screen-audio on|off
//   unpublish <room> <identity> <source>     (the owner is told track_unpublished)
//   packets <room> <identity> <source>       (prints "packets <n>": RTP that reached the
//                                             server for that track, also after an unpublish)
//   data <room> <topic> <payload>            (from the server, to everyone)
//   leave <room> <identity> <reason number> [<action number>]
//   cut <room> <identity>                    (the signal connection drops)
//   move <room> <identity> <to-room>         (room_moved with a new token; protocol >= 16)
//   token <room> <identity> [<name>]         (prints "token <jwt>")
//   outage <seconds>                          (signal dropped and refused, nothing forwarded)
//   loss <percent to subscribers> [<percent from publishers>]   (each at most 50)
//   bandwidth <kbit/s>                        (what a publisher's link carries; 0: no cap)
//   keyframe <room> <identity> <source>       (a keyframe request, as a subscriber's PLI)
//
// Blank lines and lines starting with # are skipped.

#include <expected>
#include <string>
#include <string_view>

#include "fake_media_server/fake_media_server.hpp"

namespace kest::test::media {

// Carries out one line; answers what to print (possibly nothing) or why the
// line is refused.
std::expected<std::string, std::string> run_script_command(FakeMediaServer& server, std::string_view line);

}  // namespace kest::test::media
