/*
 * Two independent ways to lose a packet share one lock and one generator: a random draw against a
 * share, and a byte budget that runs dry when publishers exceed the cap. Packets from publishers
 * face both, those to subscribers the draw alone.
 */
#include "fake_media_server/link_conditions.hpp"

#include <algorithm>

namespace kest::test::media {

namespace {

double bounded(double share) { return std::clamp(share, 0.0, 0.5); }

}  // namespace

void LinkConditions::set_loss(LinkLoss loss) {
  std::lock_guard guard(lock_);
  loss_ = {.to_subscribers = bounded(loss.to_subscribers), .from_publishers = bounded(loss.from_publishers)};
}

void LinkConditions::cap_publisher_bandwidth(std::uint64_t bits_per_second) {
  std::lock_guard guard(lock_);
  cap_ = bits_per_second;
  bucket_ = 0;
  refilled_ = std::chrono::steady_clock::now();
}

bool LinkConditions::draw(double share) {
  return share > 0 && std::uniform_real_distribution<double>(0, 1)(generator_) < share;
}

bool LinkConditions::lose_to_subscriber() {
  std::lock_guard guard(lock_);
  return draw(loss_.to_subscribers);
}

bool LinkConditions::lose_from_publisher(std::size_t bytes) {
  std::lock_guard guard(lock_);
  if (draw(loss_.from_publishers)) return true;
  if (cap_ == 0) return false;
  // A bucket of 100 ms at the cap: bursts of a frame pass, a higher rate does not.
  const auto now = std::chrono::steady_clock::now();
  const double rate = static_cast<double>(cap_) / 8;  // bytes per second
  // At a cap of 800000 bits per second the rate is 100000 bytes per second and the bucket holds at
  // most 10000 bytes; 5 ms add 500.
  bucket_ = std::min(rate / 10, bucket_ + rate * std::chrono::duration<double>(now - refilled_).count());
  refilled_ = now;
  if (bucket_ < static_cast<double>(bytes)) return true;
  bucket_ -= static_cast<double>(bytes);
  return false;
}

}  // namespace kest::test::media
