#include "engine/bandwidth_estimator.hpp"

#include <algorithm>

namespace kest::engine {

namespace {

// Loss over this, or delay growing, means the link is full; loss under the
// clean mark is noise.
constexpr double kCongestedLoss = 0.10;
constexpr double kCleanLoss = 0.02;
constexpr double kDelayGrowthMs = 2.0;
// A full link backs off to a little under what arrived, by at most half per
// report (one bad report is not the link gone); a clean one grows.
constexpr double kBackOff = 0.85;
constexpr double kLargestCut = 0.5;
constexpr double kGrowth = 1.10;

}  // namespace

void TransportFeedbackTally::add(uint64_t packets, uint64_t arrived, double sent_bps, double received_bps,
                                 double delay_growth_ms) {
  std::lock_guard lock(mutex_);
  packets_ += packets;
  arrived_ += std::min(arrived, packets);
  sent_bps_ += sent_bps;
  received_bps_ += received_bps;
  delay_growth_ms_ += delay_growth_ms;
  ++reports_;
}

std::optional<TransportFeedback> TransportFeedbackTally::take() {
  std::lock_guard lock(mutex_);
  std::optional<TransportFeedback> summed;
  if (packets_ > 0)
    summed = TransportFeedback{sent_bps_ / reports_, received_bps_ / reports_,
                               static_cast<double>(packets_ - arrived_) / static_cast<double>(packets_),
                               delay_growth_ms_ / reports_};
  packets_ = arrived_ = 0;
  reports_ = 0;
  sent_bps_ = received_bps_ = delay_growth_ms_ = 0;
  return summed;
}

int BandwidthEstimator::update(const TransportFeedback& feedback, int floor_bps, int cap_bps) {
  double target = target_bps_;
  const bool congested = feedback.loss_fraction > kCongestedLoss || feedback.delay_growth_ms > kDelayGrowthMs;
  const bool cut = congested && !just_cut_;
  if (cut)
    target = std::max(kLargestCut * target, std::min(target, kBackOff * feedback.received_bps));
  else if (!congested && feedback.loss_fraction >= kCleanLoss)
    target = std::min(target, std::max(feedback.received_bps, kLargestCut * target));
  else if (!congested)
    target *= kGrowth;
  just_cut_ = cut;
  target_bps_ = std::clamp(static_cast<int>(target), floor_bps, std::max(floor_bps, cap_bps));
  return target_bps_;
}

}  // namespace kest::engine
