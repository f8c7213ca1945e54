// The asynchronous SDP operations of a peer connection: each runs as a
// coroutine that hands the engine side a completion context and waits on
// its channel.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rtc/fallible.hpp"
#include "rtc/guard.hpp"
#include "rtc/handle.hpp"
#include "rtc/lasting_executor.hpp"
#include "rtc/peer_connection.hpp"
#include "rtc/sdp_completion.hpp"

namespace kest::rtc {

namespace {

using Created = std::expected<SessionDescription, RtcError>;
using Done = std::expected<void, RtcError>;

// Prefix of the labels given to guarded and completion_of; with an operation it makes, for
// example, "rtc_sys::peer_connection::ffi::create_offer::on_success".
constexpr const char* kCompletionModule = "rtc_sys::peer_connection::ffi::";

template <typename Result>
std::shared_ptr<ResultChannel<Result>> make_channel() {
  // The channel has room for one result, so the engine may answer before the coroutine has started
  // to wait. It is shared because the completion context and the waiting coroutine each hold it.
  return std::make_shared<ResultChannel<Result>>(lasting_executor(), 1);
}

// Waits for the one result; a channel closed without one is the
// operation's cancellation.
template <typename Result>
asio::awaitable<Result> receive(std::shared_ptr<ResultChannel<Result>> channel, std::string_view operation) {
  // as_tuple turns a closed channel into a returned error instead of an exception. The error
  // itself is not examined: an empty result alone decides that the operation was cancelled.
  auto [error, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (!result) {
    co_return std::unexpected(RtcError{RtcErrorType::Internal, std::string(operation) + " cancelled"});
  }
  co_return std::move(*result);
}

// The callback outlives this call, so it owns its label. The engine hands back the context that
// create_description gave it, and completion_of must be asked for the same result type, Created,
// that the context was built with.
bridge::CreateSdpSuccess create_success(std::string operation) {
  return [label = kCompletionModule + operation + "::on_success"](std::unique_ptr<bridge::PeerContext> context,
                                                                  std::unique_ptr<bridge::SessionDescription> sdp) {
    guarded(label, [&] { completion_of<Created>(context.get(), label).send(SessionDescription(std::move(sdp))); });
  };
}

// The failing counterpart of create_success: it sends through the same kind of context, so the
// waiting coroutine gets the error as the unexpected side of Created.
bridge::CreateSdpError create_error(std::string operation) {
  return [label = kCompletionModule + operation + "::on_error"](std::unique_ptr<bridge::PeerContext> context,
                                                                bridge::RtcError error) {
    guarded(label, [&] { completion_of<Created>(context.get(), label).send(std::unexpected(typed_rtc_error(error))); });
  };
}

// One callback covers both outcomes here, since these operations yield no value:
// completion_outcome turns the engine's error record into the Done that is sent. The context must
// therefore be an SdpCompletion<Done>.
bridge::SdpCompletion complete(std::string operation) {
  return [label = kCompletionModule + operation + "::on_complete"](std::unique_ptr<bridge::PeerContext> context,
                                                                   bridge::RtcError error) {
    guarded(label, [&] { completion_of<Done>(context.get(), label).send(completion_outcome(error)); });
  };
}

// Shared body of create_offer and create_answer. The parameters are taken by value because an asio
// awaitable starts only when awaited, by which time the caller's arguments may be gone. No engine
// call is made before that.
asio::awaitable<Created> create_description(std::shared_ptr<bridge::PeerConnection> connection,
                                            bridge::RtcOfferAnswerOptions options, bool offer) {
  auto channel = make_channel<Created>();
  auto context = std::make_unique<SdpCompletion<Created>>(channel);
  // Names the operation in the callback labels and in the cancellation message, as in
  // "create_offer cancelled". It must live in this frame, because receive keeps only a view of it
  // while waiting.
  const std::string operation = offer ? "create_offer" : "create_answer";
  if (offer) {
    take(connection).create_offer(options, std::move(context), create_success(operation), create_error(operation));
  } else {
    take(connection).create_answer(options, std::move(context), create_success(operation), create_error(operation));
  }
  // The wait must not keep the connection alive: dropping it ends the wait.
  connection.reset();
  co_return co_await receive<Created>(std::move(channel), operation);
}

// Shared body of the two setters, built like create_description but with a single completion
// callback. The description belongs to this frame, and release() passes its content on to the
// engine call.
asio::awaitable<Done> set_description(std::shared_ptr<bridge::PeerConnection> connection,
                                      SessionDescription description, bool local) {
  auto channel = make_channel<Done>();
  auto context = std::make_unique<SdpCompletion<Done>>(channel);
  const std::string operation = local ? "set_local_description" : "set_remote_description";
  auto& bridge_connection = take(connection);
  if (local) {
    bridge_connection.set_local_description(description.release(), std::move(context), complete(operation));
  } else {
    bridge_connection.set_remote_description(description.release(), std::move(context), complete(operation));
  }
  // Ends this frame's share of the connection for the same reason as in create_description.
  // bridge_connection refers into that object and must not be used from here on.
  connection.reset();
  co_return co_await receive<Done>(std::move(channel), operation);
}

// Follows the same steps as set_description. The candidate is held by value, so it stays in this
// frame until the result has arrived.
asio::awaitable<Done> add_candidate(std::shared_ptr<bridge::PeerConnection> connection, IceCandidate candidate) {
  auto channel = make_channel<Done>();
  auto context = std::make_unique<SdpCompletion<Done>>(channel);
  take(connection).add_ice_candidate(candidate.handle(), std::move(context), complete("add_ice_candidate"));
  connection.reset();
  co_return co_await receive<Done>(std::move(channel), "add_ice_candidate");
}

}  // namespace

// Not a coroutine itself: the handle is copied and the options are converted during the call, so
// the returned awaitable does not depend on this PeerConnection object staying alive.
asio::awaitable<Created> PeerConnection::create_offer(OfferOptions options) const {
  return create_description(handle_, bridge_offer_options(options), true);
}

asio::awaitable<Created> PeerConnection::create_answer(AnswerOptions options) const {
  return create_description(handle_, bridge_answer_options(options), false);
}

// The description is moved into the awaitable's own frame, so the caller need not keep anything
// until it is awaited.
asio::awaitable<Done> PeerConnection::set_local_description(SessionDescription description) const {
  return set_description(handle_, std::move(description), true);
}

asio::awaitable<Done> PeerConnection::set_remote_description(SessionDescription description) const {
  return set_description(handle_, std::move(description), false);
}

asio::awaitable<Done> PeerConnection::add_ice_candidate(IceCandidate candidate) const {
  return add_candidate(handle_, std::move(candidate));
}

bridge::RtcOfferAnswerOptions bridge_offer_options(const OfferOptions& options) {
  // Keeps "not set" apart from "no": an absent option gives -1, false gives 0 and true gives 1.
  const auto tristate = [](std::optional<bool> value) { return value ? std::int32_t(*value) : -1; };
  bridge::RtcOfferAnswerOptions native;
  native.offer_to_receive_video = tristate(options.offer_to_receive_video);
  native.offer_to_receive_audio = tristate(options.offer_to_receive_audio);
  native.ice_restart = options.ice_restart;
  return native;
}

// No answer option is passed on; the engine gets the bridge record with its default values.
bridge::RtcOfferAnswerOptions bridge_answer_options(const AnswerOptions&) { return {}; }

}  // namespace kest::rtc
