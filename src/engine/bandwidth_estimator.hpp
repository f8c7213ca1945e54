#pragma once
// Send-side bandwidth estimation from transport-wide congestion-control
// feedback: the receiver reports which packets arrived and when (RTCP
// transport-cc), GStreamer's RTP session sums that up per report, and this
// turns the sums into a sending rate. Heavy loss or growing delay cuts the
// rate to a little under what arrived (not again on the next report, which
// still shows the traffic from before the cut); some loss holds it at what
// arrived; a clean report lets it grow by a fraction.
// Thread: the estimator has one owner (the connection's signaling thread);
// the tally is filled on GStreamer's RTCP thread and emptied by that owner.

#include <cstdint>
#include <mutex>
#include <optional>

namespace kest::engine {

// One report of the RTP session's transport-wide statistics.
struct TransportFeedback {
  double sent_bps = 0;
  double received_bps = 0;
  double loss_fraction = 0;    // 0..1
  double delay_growth_ms = 0;  // average growth of the one-way delay from one packet to the next
};

// Sums GStreamer's per-report statistics (several reports a second, each
// over a short window) into one report over the time since the last take.
class TransportFeedbackTally {
 public:
  // One report: the packets it covers and how many of them arrived, and the
  // rates and delay growth over the session's window.
  void add(uint64_t packets, uint64_t arrived, double sent_bps, double received_bps, double delay_growth_ms);
  // The summed report, empty when no packets were reported since the last.
  std::optional<TransportFeedback> take();

 private:
  std::mutex mutex_;
  uint64_t packets_ = 0, arrived_ = 0;
  int reports_ = 0;
  double sent_bps_ = 0, received_bps_ = 0, delay_growth_ms_ = 0;
};

class BandwidthEstimator {
 public:
  explicit BandwidthEstimator(int start_bps) : target_bps_(start_bps) {}

  // Takes one report (at most one a second: growth is per report); returns
  // the new target in bit/s, never under `floor_bps` or over `cap_bps`.
  int update(const TransportFeedback& feedback, int floor_bps, int cap_bps);
  int target_bps() const { return target_bps_; }

 private:
  int target_bps_;
  bool just_cut_ = false;
};

}  // namespace kest::engine
