#pragma once
// The GStreamer set-up that senders, receivers and the peer connection share:
// callbacks that reach an object through a weak pointer (a streaming thread
// may call after the object is gone), promises whose reply is read where it
// arrives and handled on an engine thread, and the bins that carry one RTP
// stream.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/thread.hpp"

namespace kest::engine::gst {

// Takes ownership of a GLib string; null gives "".
std::string take(gchar* text);

// Sets a text property that some GStreamer versions lack (webrtcbin's pads
// have "msid" only in newer ones), where the object has it; setting a
// property its class lacks is a GLib critical. Answers whether it was set.
bool set_optional_property(gpointer object, const char* name, const char* value);

// Sets `pipeline` to NULL, then every element inside it that is still not
// there. webrtcbin starts its DTLS and SCTP elements from its own thread once
// the transport is up, out of the pipeline's state changes: one started while
// the pipeline went to NULL keeps its streaming thread, and freeing the
// pipeline would wait for that thread forever. Once the pipeline is in NULL,
// webrtcbin's thread has ended and starts nothing more.
void stop_pipeline(GstElement* pipeline);

// Adds a probe that calls `callback(target, info)` while `target` lives and
// lets the data pass otherwise.
template <typename Target, typename Callback>
gulong add_weak_probe(GstPad* pad, GstPadProbeType mask, const std::shared_ptr<Target>& target, Callback callback) {
  struct Context {
    std::weak_ptr<Target> target;
    Callback callback;
  };
  return gst_pad_add_probe(
      pad, mask,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto* context = static_cast<Context*>(data);
        if (auto alive = context->target.lock()) return context->callback(*alive, info);
        return GST_PAD_PROBE_OK;
      },
      new Context{target, std::move(callback)}, [](gpointer data) { delete static_cast<Context*>(data); });
}

// Hands every sample of an appsink to `callback(target, sample)` while
// `target` lives; samples after that are dropped.
template <typename Target, typename Callback>
void on_new_sample(GstElement* appsink, const std::shared_ptr<Target>& target, Callback callback) {
  struct Context {
    std::weak_ptr<Target> target;
    Callback callback;
  };
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    auto* context = static_cast<Context*>(data);
    if (auto alive = context->target.lock()) context->callback(*alive, sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new Context{target, std::move(callback)},
                             [](gpointer data) { delete static_cast<Context*>(data); });
}

// A promise for a webrtcbin action. `read` runs on the thread that replies,
// with the reply (null when there is none or the promise was interrupted) and
// must not block; its result goes to `done` on `thread`.
template <typename Result>
GstPromise* reply_promise(Thread* thread, std::function<Result(const GstStructure* reply, bool replied)> read,
                          std::function<void(Result)> done) {
  struct Context {
    Thread* thread;
    std::function<Result(const GstStructure*, bool)> read;
    std::function<void(Result)> done;
  };
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* context = static_cast<Context*>(data);
        // The promise is no longer pending in its change function: the wait
        // returns at once.
        const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        auto result = context->read(replied ? gst_promise_get_reply(promise) : nullptr, replied);
        context->thread->post(
            [done = context->done, result = std::move(result)]() mutable { done(std::move(result)); });
      },
      new Context{thread, std::move(read), std::move(done)}, [](gpointer data) { delete static_cast<Context*>(data); });
}

// appsrc → payloader in a bin whose "src" pad gives the RTP.
struct SendBin {
  GstElement* bin;  // owned by the caller
  GstElement* appsrc;
};
SendBin make_send_bin(const char* encoded_caps, guint64 queued_buffers, GstElement* payloader);

// depayloader → appsink in a bin whose "sink" pad takes the RTP.
struct ReceiveBin {
  GstElement* bin;  // owned by the caller
  GstElement* appsink;
};
// `filter` (may be null) limits the caps between the two; it is not taken.
ReceiveBin make_receive_bin(GstElement* depayloader, GstCaps* filter);

}  // namespace kest::engine::gst
