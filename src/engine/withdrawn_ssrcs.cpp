/*
 * Drops the packets of listed SSRCs at the sink pads of rtpbin's SSRC demuxers. Withdrawing an
 * SSRC lists it and then puts a probe on each demuxer pad found that has none yet; the probe
 * callback checks each buffer against the list under the mutex that the other methods share.
 * Restoring takes the SSRC off the list and leaves the probes in place, where they let its packets
 * pass again. Probes refer to the object weakly, so it must be owned by a shared_ptr.
 */
#include "engine/withdrawn_ssrcs.hpp"

#include <algorithm>
#include <cstring>

namespace kest::engine {

namespace {

using Weak = std::weak_ptr<WithdrawnSsrcs>;

// The SSRC a packet comes from: bytes 8-11 of an RTP header; bytes 4-7 of
// the first RTCP packet of a compound (the sender of a report, the first
// chunk of a description), which is what the demuxer sorts it by.
bool sender_ssrc(GstBuffer* buffer, bool rtcp, uint32_t* ssrc) {
  const std::size_t at = rtcp ? 4 : 8;
  uint8_t bytes[4];
  // A packet too short to hold the field gives false, which on_data treats as not withdrawn and
  // lets through.
  if (gst_buffer_extract(buffer, at, bytes, sizeof bytes) != sizeof bytes) return false;
  *ssrc = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  return true;
}

// gst_pad_get_name returns a copy, which the caller has to free.
bool is_rtcp_pad(GstPad* pad) {
  gchar* name = gst_pad_get_name(pad);
  const bool rtcp = std::strcmp(name, "rtcp_sink") == 0;
  g_free(name);
  return rtcp;
}

}  // namespace

// Gives back the pad references and leaves the probes installed; once the weak pointer no longer
// locks, they pass everything.
WithdrawnSsrcs::~WithdrawnSsrcs() {
  for (GstPad* pad : watched_) gst_object_unref(pad);
}

void WithdrawnSsrcs::withdraw(GstElement* rtpbin, uint32_t ssrc) {
  {
    // The scope ends before watch_demuxers, which takes the same non-recursive mutex and would
    // otherwise deadlock. Listing the SSRC first means a newly added probe already finds it.
    std::lock_guard lock(mutex_);
    ssrcs_.insert(ssrc);
  }
  watch_demuxers(rtpbin);
}

void WithdrawnSsrcs::restore(uint32_t ssrc) {
  std::lock_guard lock(mutex_);
  ssrcs_.erase(ssrc);
}

bool WithdrawnSsrcs::withdrawn(uint32_t ssrc) const {
  std::lock_guard lock(mutex_);
  return ssrcs_.contains(ssrc);
}

void WithdrawnSsrcs::watch_demuxers(GstElement* rtpbin) {
  GstIterator* elements = gst_bin_iterate_elements(GST_BIN(rtpbin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::strcmp(GST_OBJECT_NAME(factory), "rtpssrcdemux") == 0) {
      for (const char* name : {"sink", "rtcp_sink"}) {
        // Holding the reference also keeps the pad's address from being reused, so the pointer
        // search below cannot mistake a new pad for an old one.
        GstPad* pad = gst_element_get_static_pad(element, name);  // kept by watched_
        if (!pad) continue;
        bool known = false;
        {
          std::lock_guard lock(mutex_);
          known = std::ranges::find(watched_, pad) != watched_.end();
          if (!known) watched_.push_back(pad);
        }
        if (known) {
          gst_object_unref(pad);
          continue;
        }
        // Each probe owns its heap-allocated weak pointer, which the last argument deletes when
        // the probe goes away. A shared pointer here would let the pad keep this object alive.
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &WithdrawnSsrcs::on_data, new Weak(weak_from_this()),
                          [](gpointer data) { delete static_cast<Weak*>(data); });
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
}

GstPadProbeReturn WithdrawnSsrcs::on_data(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  // Declared before the lock below, so the mutex is released before what may be the last reference
  // to the object.
  auto self = static_cast<Weak*>(data)->lock();
  if (!self) return GST_PAD_PROBE_OK;
  const bool rtcp = is_rtcp_pad(pad);
  std::lock_guard lock(self->mutex_);
  if (self->ssrcs_.empty()) return GST_PAD_PROBE_OK;
  const auto withdrawn = [&](GstBuffer* buffer) {
    uint32_t ssrc = 0;
    return sender_ssrc(buffer, rtcp, &ssrc) && self->ssrcs_.contains(ssrc);
  };
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    if (!withdrawn(GST_PAD_PROBE_INFO_BUFFER(info))) return GST_PAD_PROBE_OK;
    ++self->dropped_;
    return GST_PAD_PROBE_DROP;
  }
  // Making the list writable may replace it with a copy and uses up the old reference, so the
  // probe info must be pointed at the result.
  GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  GST_PAD_PROBE_INFO_DATA(info) = list;
  // Walks backwards so that a removal does not shift entries still to be checked: with 1 and 2 of
  // three withdrawn, 2 goes first, then 1, then 0 is checked.
  for (guint i = gst_buffer_list_length(list); i-- > 0;) {
    if (!withdrawn(gst_buffer_list_get(list, i))) continue;
    gst_buffer_list_remove(list, i, 1);
    ++self->dropped_;
  }
  return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

}  // namespace kest::engine
