#pragma once
// Two peer connections of one factory on loopback, driven only through the
// typed wrapper: candidates trickle to the other side once it has a remote
// description, asynchronous operations run on the fixture's own executor
// and are waited for with a bound.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "rtc/peer_connection_factory.hpp"

namespace kest::rtc::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Waits on a condition over state that other threads change under its lock.
class Waiter {
 public:
  template <typename F>
  bool wait_for(F condition, std::chrono::milliseconds bound = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, condition);
  }
  template <typename F>
  void update(F change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// ICE in tests gathers on the loopback address only.
inline PeerConnectionFactory loopback_factory() {
  setenv("KEST_ICE_ADDRESSES", "127.0.0.1", 1);
  return PeerConnectionFactory();
}

// An executor of the test's own, run on one thread.
class Executor {
 public:
  Executor()
      : thread_([this] {
          io_.run();
          ran_out_.set_value();
        }) {}
  // Another thread that completes an operation of ours (a source's paced
  // completion) resumes the waiter first and lets go of this context's work
  // after: the context is stopped only once no work is left, so that it is
  // not freed under that thread; stopped anyway when some work never ends.
  ~Executor() {
    guard_.reset();
    if (ran_out_future_.wait_for(10s) != std::future_status::ready) io_.stop();
    thread_.join();
  }

  asio::io_context& io() { return io_; }

  // Starts `work`, counted as running until it ends (see settle).
  template <typename T>
  std::future<T> start(asio::awaitable<T> work) {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    return asio::co_spawn(io_, counted(std::move(work)), asio::use_future);
  }

  // The outcome of `work`, or none when it took longer than the bound; the
  // work goes on then, until it ends or settle gives up on it.
  template <typename T>
  std::optional<T> run(asio::awaitable<T> work, std::chrono::seconds bound = 20s) {
    auto future = start(std::move(work));
    if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // Waits until all started work has ended or `bound` ran out; true when
  // none is left running.
  bool settle(std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, bound, [&] { return running_ == 0; });
  }

 private:
  struct Count {
    Executor& executor;
    ~Count() {
      {
        std::lock_guard lock(executor.mutex_);
        --executor.running_;
      }
      executor.ended_.notify_all();
    }
  };

  template <typename T>
  asio::awaitable<T> counted(asio::awaitable<T> work) {
    Count count{*this};
    co_return co_await std::move(work);
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;  // guarded by mutex_
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  std::promise<void> ran_out_;
  std::future<void> ran_out_future_ = ran_out_.get_future();
  std::thread thread_;
};

// One side of the pair: its connection and the candidates that wait for its
// remote description.
class Side {
 public:
  Side(PeerConnection connection, Executor& executor) : pc(std::move(connection)), executor_(executor) {
    pc.on_connection_state_change([this](PeerConnectionState state) {
      waiter.update([&] { connection_state = state; });
    });
  }

  void take_candidate(IceCandidate candidate) {
    std::unique_lock lock(mutex_);
    if (!remote_set_) {
      pending_.push_back(std::move(candidate));
      return;
    }
    lock.unlock();
    add(std::move(candidate));
  }

  void remote_description_set() {
    std::vector<IceCandidate> pending;
    {
      std::lock_guard lock(mutex_);
      remote_set_ = true;
      pending.swap(pending_);
    }
    for (auto& candidate : pending) add(std::move(candidate));
  }

  bool wait_connected() {
    return waiter.wait_for([&] { return connection_state == PeerConnectionState::Connected; });
  }

  PeerConnection pc;
  Waiter waiter;
  PeerConnectionState connection_state = PeerConnectionState::New;  // guarded by waiter

 private:
  // Candidates arrive on the signaling thread: nothing waits there.
  void add(IceCandidate candidate) {
    executor_.start(pc.add_ice_candidate(std::move(candidate)));
  }

  Executor& executor_;
  std::mutex mutex_;
  bool remote_set_ = false;             // guarded by mutex_
  std::vector<IceCandidate> pending_;  // guarded by mutex_
};

class LoopbackPair : public ::testing::Test {
 protected:
  LoopbackPair() {
    for (auto* side : {&a, &b}) {
      auto* other = side == &a ? &b : &a;
      (*side)->pc.on_ice_candidate([other](IceCandidate candidate) {
        if ((*other) && candidate.candidate().find(" 127.0.0.1 ") != std::string::npos)
          (*other)->take_candidate(std::move(candidate));
      });
    }
  }
  ~LoopbackPair() override {
    for (auto* side : {&a, &b}) {
      if (!*side) continue;
      (*side)->pc.on_ice_candidate({});
      (*side)->pc.on_connection_state_change({});
      (*side)->pc.close();
    }
    // Work that outlived its bound (a negotiation under load) may still use
    // the sides: it ends, now that they are closed, before they go.
    executor.settle(30s);
  }

  static std::optional<Side> make_side(PeerConnectionFactory& factory, Executor& executor) {
    auto pc = factory.create_peer_connection({});
    if (!pc) return std::nullopt;
    return std::optional<Side>(std::in_place, std::move(*pc), executor);
  }

  // One offer/answer round from `offerer`; empty on success, else the
  // failing step.
  std::optional<std::string> negotiate(Side& offerer, Side& answerer) {
    auto outcome = executor.run(negotiation(offerer, answerer));
    if (!outcome) return "negotiation timed out";
    return *outcome;
  }

  // A coroutine of its own, not a lambda's: the round may outlive the call
  // that started it, and its frame keeps what it uses.
  static asio::awaitable<std::optional<std::string>> negotiation(Side& offerer, Side& answerer) {
    auto offer = co_await offerer.pc.create_offer({});
    if (!offer) co_return "create offer: " + offer.error().message;
    auto offer_copy = offer->clone();
    if (auto done = co_await offerer.pc.set_local_description(std::move(*offer)); !done)
      co_return "set local offer: " + done.error().message;
    if (auto done = co_await answerer.pc.set_remote_description(std::move(offer_copy)); !done)
      co_return "set remote offer: " + done.error().message;
    answerer.remote_description_set();
    auto answer = co_await answerer.pc.create_answer();
    if (!answer) co_return "create answer: " + answer.error().message;
    auto answer_copy = answer->clone();
    if (auto done = co_await answerer.pc.set_local_description(std::move(*answer)); !done)
      co_return "set local answer: " + done.error().message;
    if (auto done = co_await offerer.pc.set_remote_description(std::move(answer_copy)); !done)
      co_return "set remote answer: " + done.error().message;
    offerer.remote_description_set();
    co_return std::nullopt;
  }

  PeerConnectionFactory factory = loopback_factory();
  Executor executor;
  std::optional<Side> a = make_side(factory, executor);
  std::optional<Side> b = make_side(factory, executor);
};

}  // namespace kest::rtc::testing
