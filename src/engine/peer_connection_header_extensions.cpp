#include <gst/gst.h>

#include <charconv>

#include "engine/peer_connection.hpp"
#include "engine/rtp_caps.hpp"

// The numbers of the RTP header extensions our senders write, as an offer
// gives them.

namespace kest::engine {

namespace {

// The header extensions our senders write.
constexpr const char* kWritten[] = {kTransportCcUri, kAudioLevelUri};

// The id a section's "a=extmap:<id>[/<direction>] <uri>" lines give the
// extension; 0 when none does.
int extension_id(const MediaSection& section, std::string_view uri) {
  for (const auto& value : section.attributes("extmap")) {
    const auto space = value.find(' ');
    if (space == std::string::npos) continue;
    const auto named = std::string_view(value).substr(space + 1);
    if (named.substr(0, named.find(' ')) != uri) continue;
    int id = 0;
    std::from_chars(value.data(), value.data() + space, id);
    return id;
  }
  return 0;
}

// Caps with each structure's extension `uri` under `id` only (none for 0).
// Takes `caps`.
GstCaps* with_extension_id(GstCaps* caps, const char* uri, int id) {
  caps = gst_caps_make_writable(caps);
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_caps_get_structure(caps, i);
    gst_structure_filter_and_map_in_place(
        s,
        [](GQuark field, GValue* value, gpointer uri) -> gboolean {
          return !(g_str_has_prefix(g_quark_to_string(field), "extmap-") && G_VALUE_HOLDS_STRING(value) &&
                   g_strcmp0(g_value_get_string(value), static_cast<const char*>(uri)) == 0);
        },
        const_cast<char*>(uri));
    if (id > 0) gst_structure_set(s, ("extmap-" + std::to_string(id)).c_str(), G_TYPE_STRING, uri, nullptr);
  }
  return caps;
}

}  // namespace

void PeerConnection::number_header_extensions_as_offered() {
  auto offer = remote_description();
  if (!offer) return;
  for (const auto& t : transceivers()) {
    // An answer names only the extensions its section of the offer names.
    auto mid = t->mid();
    const MediaSection* section = mid ? offer->find_media(*mid) : nullptr;
    GstCaps* preferences = nullptr;
    g_object_get(t->native(), "codec-preferences", &preferences, nullptr);
    for (const char* uri : kWritten) {
      // A transceiver not yet matched to a section takes the bundle's
      // number: the offer's first.
      int id = 0;
      if (section)
        id = extension_id(*section, uri);
      else
        for (const auto& offered : offer->media())
          if ((id = extension_id(offered, uri))) break;
      if (preferences) preferences = with_extension_id(preferences, uri, id);
      if (SendBranch* branch = t->sender()->branch()) branch->set_header_extension_id(uri, id);
    }
    if (preferences) {
      g_object_set(t->native(), "codec-preferences", preferences, nullptr);
      gst_caps_unref(preferences);
    }
  }
}

}  // namespace kest::engine
