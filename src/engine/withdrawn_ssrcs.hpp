#pragma once
// The SSRCs of remote tracks that were withdrawn. rtpbin keeps a stream per
// SSRC (a jitter buffer with two threads, a payload demuxer) until told to
// clear it, and makes it anew for any later packet of that SSRC: a late
// packet of a withdrawn track would then meet a pad that webrtcbin leaves
// unlinked, and the error that travels back up stops the transport that
// every stream shares. So packets of a withdrawn SSRC (RTP and RTCP) are
// dropped and counted before rtpbin's SSRC demuxers, until the remote side
// sends on it again.
// Thread: any; the probes run on GStreamer's streaming threads.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kest::engine {

class WithdrawnSsrcs : public std::enable_shared_from_this<WithdrawnSsrcs> {
 public:
  ~WithdrawnSsrcs();

  // From now on packets of `ssrc` stop before the SSRC demuxers of `rtpbin`.
  void withdraw(GstElement* rtpbin, uint32_t ssrc);
  // The remote side sends on `ssrc` again.
  void restore(uint32_t ssrc);
  bool withdrawn(uint32_t ssrc) const;
  uint64_t dropped() const { return dropped_; }

 private:
  static GstPadProbeReturn on_data(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  // Probes the sink pads of every SSRC demuxer of `rtpbin` not probed yet.
  void watch_demuxers(GstElement* rtpbin);

  mutable std::mutex mutex_;
  std::set<uint32_t> ssrcs_;            // guarded by mutex_
  std::vector<GstPad*> watched_;        // guarded by mutex_, one reference each
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace kest::engine
