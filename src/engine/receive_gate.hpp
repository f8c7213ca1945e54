#pragma once
// Stands between one of webrtcbin's receive (src) pads and the branch that
// decodes it. Every RTP stream, RTCP and the data channel share one bundled
// transport upstream of these pads: a flow result other than OK sent back up
// (end-of-stream after a removal, flushing while a branch is torn down, a
// decoder's error) pauses that transport for good. So the gate never lets one
// through:
// - end-of-stream coming down from webrtcbin stops here; the branch never
//   sees it and the pad never turns end-of-stream;
// - while closed (no branch yet, a removed or unknown receiver) packets are
//   dropped and counted;
// - a branch's own failures are counted and answered with OK;
// - a branch is unlinked only while no packet passes (an idle probe), and is
//   stopped after that.
// Thread: any; the probes run on GStreamer's streaming threads.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kest::engine {

class Thread;

class ReceiveGate : public std::enable_shared_from_this<ReceiveGate> {
 public:
  // Watches `pad` (a webrtcbin src pad) from now on; the gate starts closed.
  static std::shared_ptr<ReceiveGate> attach(GstPad* pad);
  ~ReceiveGate();

  // Links `branch` (added to `bin` and started by the caller) to the pad and
  // opens the gate; a gate feeds one branch in its life.
  void feed(GstElement* bin, GstElement* branch);
  // Closes the gate, unlinks the branch while no packet passes, then stops
  // it and takes it out of `bin` on `teardown_thread`.
  void detach(Thread* teardown_thread);

  void open() { open_ = true; }
  void close() { open_ = false; }
  bool is_open() const { return open_; }

  GstPad* pad() const { return pad_; }
  uint64_t received() const { return received_; }
  uint64_t dropped() const { return dropped_; }

 private:
  explicit ReceiveGate(GstPad* pad);
  static GstPadProbeReturn on_data(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  static GstPadProbeReturn on_event(GstPad* pad, GstPadProbeInfo* info, gpointer data);

  GstPad* pad_;
  std::atomic<bool> open_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> dropped_{0};
  std::mutex mutex_;
  GstElement* bin_ = nullptr;     // guarded by mutex_
  GstElement* branch_ = nullptr;  // guarded by mutex_, one reference
};

}  // namespace kest::engine
