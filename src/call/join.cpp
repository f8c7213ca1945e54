// Joining: the computer's audio, the media session, the call with its event
// channel, the meeting state as the first event, and the pump.

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "call/engine_call.hpp"
#include "call/livekit_client.hpp"
#include "core/rt/runtime.hpp"

namespace kest::call {

boost::asio::awaitable<JoinOutcome> join_with(session::Client& client, std::string url, std::string token,
                                              std::shared_ptr<VideoFeed> preview, MediaSources sources) {
  // Must come before connect: the LiveKit client gives the session it makes the audio it has
  // opened by then. Having no audio does not stop the join; publishing the microphone fails later
  // instead.
  auto audio = client.open_platform_audio();
  auto connecting = client.connect(std::move(url), std::move(token), session::ConnectOptions{});
  auto connected = co_await std::move(connecting);
  if (!connected)
    co_return std::unexpected(fmt::format("Couldn't reach the meeting's media server ({}).", connected.error()));
  auto session = std::move(*connected);
  auto [sender, receiver] = make_event_channel();
  auto call = std::make_shared<EngineCall>(std::move(sender), session, std::move(audio), std::move(preview),
                                           std::move(sources));
  // Sent while neither the sound watch nor the pump exists, so no other event can get ahead of it.
  call->send({CallEvent::MetaChanged{Meta::parse(session->metadata())}});
  const auto executor = co_await boost::asio::this_coro::executor;
  call->watch_sound_system(executor);
  rt::spawn(executor, pump_events(call));
  co_return Joined{std::move(call), std::move(receiver)};
}

boost::asio::awaitable<JoinOutcome> join(std::string url, std::string token, std::shared_ptr<VideoFeed> preview) {
  // Kept in this coroutine's frame because join_with holds only a reference to it across its
  // waits. The call keeps the session, not the client.
  auto client = livekit_client();
  auto joining = join_with(*client, std::move(url), std::move(token), std::move(preview));
  co_return co_await std::move(joining);
}

}  // namespace kest::call
