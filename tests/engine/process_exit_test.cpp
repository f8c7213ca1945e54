// Once the program has begun to end the engine builds nothing new: no peer
// connection, no offer (which would build DTLS elements under the libraries'
// exit), and says why.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/process_exit.hpp"
#include "engine/test_peer.hpp"

namespace kest::engine {
namespace {

// Made by the child below and never destroyed: the exit handler uses them.
std::shared_ptr<PeerConnectionFactory>* factory_at_exit = nullptr;
testing::Peer* peer_at_exit = nullptr;

// Registered before the engine's own exit handler, so it runs after it; the
// child's exit status says what the engine did.
void check_at_exit() {
  if (!process_exiting()) ::_exit(2);
  if ((*factory_at_exit)->create_peer_connection({}, nullptr)) ::_exit(3);
  auto observer = std::make_shared<testing::CreateObserver>();
  auto offer = observer->result.get_future();
  peer_at_exit->pc->create_offer(observer, {});
  if (offer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) ::_exit(4);
  const auto made = offer.get();
  if (made || made.error().message() != "The program is ending") ::_exit(5);
  ::_exit(0);
}

TEST(ProcessExitTest, NoConnectionOrOfferIsMadeOnceTheProgramEnds) {
  // A child of its own: the parent's engine has long registered its handler.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(check_at_exit);
        factory_at_exit = new std::shared_ptr<PeerConnectionFactory>(testing::loopback_factory());
        peer_at_exit = new testing::Peer(*factory_at_exit);
        if (process_exiting() || !peer_at_exit->pc) ::_exit(1);
        std::exit(6);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kest::engine
