/*
 * Checks the two places where the bridge ends the process on purpose: an exception that leaves a
 * guarded callback, and access through a null handle. The deaths are matched by message, so the
 * wording is part of what is tested.
 */
#include "rtc/guard.hpp"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "rtc/handle.hpp"

namespace kest::rtc {
namespace {

// The name is all that the null-handle message needs from a type.
struct Probe {
  static constexpr const char* type_name = "PeerConnection";
};

TEST(CallbackGuard, PassesResultsThrough) {
  EXPECT_EQ(guarded("rtc_sys::test::ffi::Probe::answer", [] { return 42; }), 42);
}

TEST(CallbackGuardDeath, AFailureStopsTheProcessNamingTheEntry) {
  // This style starts the test program anew for the child, which is sound even when other threads
  // are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(guarded("rtc_sys::video_track::ffi::VideoSinkWrapper::on_frame",
                       []() -> int { throw std::runtime_error("boom"); }),
               "panic in ffi function rtc_sys::video_track::ffi::VideoSinkWrapper::on_frame, aborting\\.");
  // A thrown int is no std::exception, yet it must stop the process in the same way.
  EXPECT_DEATH(guarded("rtc_sys::webrtc::ffi::new_log_sink::fnc", [] { throw 7; }),
               "panic in ffi function rtc_sys::webrtc::ffi::new_log_sink::fnc, aborting\\.");
}

TEST(NullHandleDeath, NamesTheAccessTheKindAndTheType) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::shared_ptr<Probe> shared;
  std::unique_ptr<Probe> owned;
  EXPECT_DEATH(take(shared), "read the object of a null shared handle of PeerConnection");
  EXPECT_DEATH(take_mut(owned), "change the object of a null owned handle of PeerConnection");
}

}  // namespace
}  // namespace kest::rtc
