#pragma once
// From the meeting state to what the stage draws and to the videos the call
// receives: both read one `StageLayout`, so the plan asks for exactly the
// tiles on the screen. UI thread only.

#include <chrono>
#include <vector>

#include <QImage>

#include "app/meeting/meeting_state.hpp"
#include "app/meeting/stage/stage_layout.hpp"
#include "app/meeting/stage/stage_scene.hpp"

namespace kest::meeting {

class MeetingView;

// The participants the stage lays out, the hide choices applied.
std::vector<const MeetingParticipant*> visible_participants(const MeetingState& state);
// The person of the speaker layout's large tile.
const MeetingParticipant* featured_participant(const MeetingState& state);

// The stage's layout at its outer size.
StageLayout<MeetingParticipant> stage_layout(const MeetingState& state, float width, float height);

// The current picture under `key` ("preview", identity + ":cam" or
// ":screen"): shares the image's pixels, null when there is none.
QImage video_by_key(const MeetingState& state, const std::string& key);

// Everything one paint of the stage draws, at `now`.
StageScene stage_scene(const MeetingState& state, float width, float height, Instant now);

// Asks the call for the videos of the stage laid out at that size.
void update_subscriptions(MeetingView& view, float width, float height);

}  // namespace kest::meeting
