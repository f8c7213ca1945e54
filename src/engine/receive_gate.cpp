/*
 * Puts probes on a pad that drop or count its packets, and links the pad to a decoding branch when
 * one is ready. attach() installs the probes, feed() links the branch and then opens the gate, and
 * detach() closes it, unlinks from an idle probe and passes the branch to another thread to be
 * stopped. The data probe reads only atomics, so a packet does not wait for mutex_; that lock
 * guards just the bin and branch references, which pass from feed() to detach()'s probe or,
 * failing that, to the destructor.
 */
#include "engine/receive_gate.hpp"

#include "engine/logging.hpp"
#include "engine/thread.hpp"

namespace kest::engine {

namespace {

constexpr const char* kReceiveGateFile = "receive_gate.cpp";

using WeakGate = std::weak_ptr<ReceiveGate>;

// Each probe owns its own heap-allocated weak pointer; GStreamer calls this when the probe goes
// away.
void delete_weak_gate(gpointer data) { delete static_cast<WeakGate*>(data); }

// The branch's answer never travels further up than its own sink pad.
GstFlowReturn shielded_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
  GstFlowReturn result = gst_proxy_pad_chain_default(pad, parent, buffer);
  if (result != GST_FLOW_OK)
    logging::log(LoggingSeverity::Verbose, kReceiveGateFile, "A receive branch answered {}; the packet is dropped",
                 gst_flow_get_name(result));
  return GST_FLOW_OK;
}

GstFlowReturn shielded_chain_list(GstPad* pad, GstObject* parent, GstBufferList* list) {
  GstFlowReturn result = gst_proxy_pad_chain_list_default(pad, parent, list);
  if (result != GST_FLOW_OK)
    logging::log(LoggingSeverity::Verbose, kReceiveGateFile, "A receive branch answered {}; the packets are dropped",
                 gst_flow_get_name(result));
  return GST_FLOW_OK;
}

// Stops `branch` and takes it out of `bin`, off the streaming threads. Takes
// the caller's references to both.
void stop_branch(Thread* thread, GstElement* bin, GstElement* branch) {
  thread->post([bin, branch] {
    // The state goes to NULL before the removal, since an element must not be disposed of while
    // still running. The reference taken in feed() keeps the branch alive after the bin drops its
    // own.
    gst_element_set_state(branch, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(bin), branch);
    gst_object_unref(branch);
    gst_object_unref(bin);
  });
}

}  // namespace

std::shared_ptr<ReceiveGate> ReceiveGate::attach(GstPad* pad) {
  std::shared_ptr<ReceiveGate> gate(new ReceiveGate(pad));
  // The probes hold the gate weakly: the gate owns a reference to the pad, so a strong pointer
  // here would make a cycle that keeps both alive.
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    &ReceiveGate::on_data, new WeakGate(gate), delete_weak_gate);
  // webrtcbin sends end-of-stream into the pad from inside (to its internal
  // pad) when a section turns inactive; it must not reach the pad itself.
  if (GST_IS_GHOST_PAD(pad)) {
    GstProxyPad* internal = gst_proxy_pad_get_internal(GST_PROXY_PAD(pad));
    gst_pad_add_probe(GST_PAD(internal), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &ReceiveGate::on_event,
                      new WeakGate(gate), delete_weak_gate);
    gst_object_unref(internal);
  }
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &ReceiveGate::on_event, new WeakGate(gate),
                    delete_weak_gate);
  return gate;
}

ReceiveGate::ReceiveGate(GstPad* pad) : pad_(GST_PAD(gst_object_ref(pad))) {}

ReceiveGate::~ReceiveGate() {
  // Still set only if a branch was fed and no detach probe has taken the references over.
  if (branch_) gst_object_unref(branch_);
  if (bin_) gst_object_unref(bin_);
  gst_object_unref(pad_);
}

GstPadProbeReturn ReceiveGate::on_data(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto gate = static_cast<WeakGate*>(data)->lock();
  // A buffer list counts as its length, so a list of 5 packets adds 5 to either counter.
  const uint64_t packets = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                               ? gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                               : 1;
  if (!gate) return GST_PAD_PROBE_DROP;
  if (!gate->open_) {
    // fetch_add returns the count before the addition, so the message is not repeated for every
    // packet: a first list of 5 sees 0 and logs, the next packet sees 5 and stays silent.
    if (gate->dropped_.fetch_add(packets) == 0)
      logging::log(LoggingSeverity::Info, kReceiveGateFile, "Dropping received packets that no receiver takes");
    return GST_PAD_PROBE_DROP;
  }
  gate->received_ += packets;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn ReceiveGate::on_event(GstPad*, GstPadProbeInfo* info, gpointer) {
  // Only end-of-stream is dropped. Caps, segment and other events pass even while the gate is
  // closed, so the pad has its sticky events ready for a branch linked later.
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) return GST_PAD_PROBE_DROP;
  return GST_PAD_PROBE_OK;
}

void ReceiveGate::feed(GstElement* bin, GstElement* branch) {
  GstPad* sink = gst_element_get_static_pad(branch, "sink");
  // The shielded functions call the proxy pad defaults, which work only on a proxy pad such as a
  // bin's ghost pad; any other sink pad keeps its own chain functions.
  if (GST_IS_PROXY_PAD(sink)) {
    gst_pad_set_chain_function(sink, shielded_chain);
    gst_pad_set_chain_list_function(sink, shielded_chain_list);
  }
  {
    std::lock_guard lock(mutex_);
    // With a branch already present the link is not even tried. On failure no reference is kept
    // and the gate is not opened here.
    if (branch_ || gst_pad_link(pad_, sink) != GST_PAD_LINK_OK) {
      logging::log(LoggingSeverity::Error, kReceiveGateFile, "A receive branch cannot be linked");
      gst_object_unref(sink);
      return;
    }
    bin_ = GST_ELEMENT(gst_object_ref(bin));
    branch_ = GST_ELEMENT(gst_object_ref(branch));
  }
  gst_object_unref(sink);
  // Opened only after the link is made: a packet let through to an unlinked pad would send a
  // not-linked result upstream.
  open();
}

void ReceiveGate::detach(Thread* teardown_thread) {
  // Closing first makes the data probe drop what comes next while the unlinking waits for its
  // turn.
  close();
  {
    // The lock must end before the probe is added: an idle probe may run inside gst_pad_add_probe,
    // on this very thread, and it takes the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    if (!branch_) return;
  }
  struct Context {
    WeakGate gate;
    // A plain pointer, so the thread must outlive the probe's run.
    Thread* thread;
  };
  // Runs at once when no packet is passing, else right after the one that is.
  gst_pad_add_probe(
      pad_, GST_PAD_PROBE_TYPE_IDLE,
      [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
        auto* context = static_cast<Context*>(data);
        auto gate = context->gate.lock();
        if (!gate) return GST_PAD_PROBE_REMOVE;
        GstElement* bin = nullptr;
        GstElement* branch = nullptr;
        {
          std::lock_guard lock(gate->mutex_);
          // The references move out under the lock, so they are released once: if detach() is
          // called twice, the second probe finds no branch and just removes itself.
          std::swap(bin, gate->bin_);
          std::swap(branch, gate->branch_);
        }
        if (!branch) return GST_PAD_PROBE_REMOVE;
        GstPad* peer = gst_pad_get_peer(pad);
        if (peer) {
          gst_pad_unlink(pad, peer);
          gst_object_unref(peer);
        }
        // Posted rather than done here, because this callback may run on the streaming thread, and
        // stopping elements from there can wait on that same thread.
        stop_branch(context->thread, bin, branch);
        return GST_PAD_PROBE_REMOVE;
      },
      new Context{weak_from_this(), teardown_thread}, [](gpointer data) { delete static_cast<Context*>(data); });
}

}  // namespace kest::engine
