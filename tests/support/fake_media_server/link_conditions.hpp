#pragma once
// What the network between the server and its clients does to RTP: a share
// of packets lost in each direction, drawn from a seeded generator so that a
// run can be repeated, and a cap on what publishers can send to the server
// (a bottleneck that drops whatever exceeds it). Any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>

namespace kest::test::media {

struct LinkLoss {
  double to_subscribers = 0;   // share (0..0.5) of forwarded packets lost on the way to subscribers
  double from_publishers = 0;  // share (0..0.5) of published packets lost on the way to the server
};

class LinkConditions {
 public:
  explicit LinkConditions(std::uint32_t seed) : generator_(seed) {}

  // Shares beyond 0.5 are taken as 0.5: a link losing more carries no call.
  void set_loss(LinkLoss loss);
  // Bits per second a publisher's link carries to the server; 0: no cap.
  void cap_publisher_bandwidth(std::uint64_t bits_per_second);

  // Whether a packet of `bytes` is lost on its way.
  bool lose_to_subscriber();
  bool lose_from_publisher(std::size_t bytes);

 private:
  bool draw(double share);  // under lock_

  std::mutex lock_;
  std::mt19937 generator_;
  LinkLoss loss_;
  std::uint64_t cap_ = 0;
  // The bottleneck's bucket: bytes it may pass now, refilled at the cap.
  double bucket_ = 0;
  std::chrono::steady_clock::time_point refilled_;
};

}  // namespace kest::test::media
