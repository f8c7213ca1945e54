/*
 * Wraps GStreamer and GLib calls that have ownership rules to keep: string hand-over, optional
 * properties, the full stop of a pipeline, and the two bins that carry one RTP stream. Each bin
 * builder puts an app element and the given RTP element into a new bin, links them and exposes the
 * RTP element's outer pad as a ghost pad. The caller gets an owned bin and a borrowed pointer to
 * the app element inside it.
 */
#include "engine/gst_glue.hpp"

namespace kest::engine::gst {

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool set_optional_property(gpointer object, const char* name, const char* value) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(object), name)) return false;
  g_object_set(object, name, value, nullptr);
  return true;
}

void stop_pipeline(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  // Nothing adds or removes elements any more; a resync is retried a few times.
  for (int resyncs = 0; resyncs < 8;) {
    const GstIteratorResult result = gst_iterator_next(elements, &item);
    if (result == GST_ITERATOR_OK) {
      gst_element_set_state(GST_ELEMENT(g_value_get_object(&item)), GST_STATE_NULL);
      // Drops the reference to this element and leaves the value ready for the next step.
      g_value_reset(&item);
    } else if (result == GST_ITERATOR_RESYNC) {
      gst_iterator_resync(elements);
      ++resyncs;
    } else {
      break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
}

namespace {

void ghost(GstElement* bin, GstElement* element, const char* pad_name) {
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  gst_element_add_pad(bin, gst_ghost_pad_new(pad_name, pad));
  gst_object_unref(pad);
}

}  // namespace

SendBin make_send_bin(const char* encoded_caps, guint64 queued_buffers, GstElement* payloader) {
  // Sinking the floating reference makes it the caller's own, so the bin outlives being added to
  // and removed from a pipeline.
  GstElement* bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  GstCaps* caps = gst_caps_from_string(encoded_caps);
  g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps, "max-buffers",
               queued_buffers, "leaky-type", 2 /* downstream: drop new buffers when full */, nullptr);
  gst_caps_unref(caps);
  gst_bin_add_many(GST_BIN(bin), appsrc, payloader, nullptr);
  gst_element_link(appsrc, payloader);
  ghost(bin, payloader, "src");
  return {bin, appsrc};
}

ReceiveBin make_receive_bin(GstElement* depayloader, GstCaps* filter) {
  GstElement* bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
  GstElement* appsink = gst_element_factory_make("appsink", nullptr);
  // Without "async" the sink does not hold up a state change until its first sample; without
  // "sync" samples pass on arrival instead of at their clock time.
  g_object_set(appsink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(bin), depayloader, appsink, nullptr);
  gst_element_link_filtered(depayloader, appsink, filter);
  ghost(bin, depayloader, "sink");
  return {bin, appsink};
}

}  // namespace kest::engine::gst
