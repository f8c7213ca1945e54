// The GStreamer glue that the engine's connections share.
#include "engine/gst_glue.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace kest::engine::gst {
namespace {

// The GLib-GObject warnings and criticals raised while it lives.
class GObjectComplaints {
 public:
  // The handler covers the GLib-GObject domain only and takes the place of the default one, so
  // these messages are collected instead of printed.
  GObjectComplaints()
      : handler_(g_log_set_handler("GLib-GObject", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                   &GObjectComplaints::note, this)) {}
  ~GObjectComplaints() { g_log_remove_handler("GLib-GObject", handler_); }
  // GLib holds this object's address, and the destructor removes the handler by its id; a copy
  // would remove the same id a second time.
  GObjectComplaints(const GObjectComplaints&) = delete;
  GObjectComplaints& operator=(const GObjectComplaints&) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  // Static because GLib takes a plain C function; the object comes back as the user data. The lock
  // is there because GLib calls this on whichever thread logs.
  static void note(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* complaints = static_cast<GObjectComplaints*>(self);
    std::lock_guard lock(complaints->mutex_);
    complaints->messages_.emplace_back(message);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  guint handler_;
};

TEST(GstGlue, AnOptionalPropertyIsSetWhereTheObjectHasItAndSkippedQuietlyElsewhere) {
  gst_init(nullptr, nullptr);
  // A pad as webrtcbin's were before they had an msid.
  GstPad* pad = gst_pad_new("sink", GST_PAD_SINK);
  ASSERT_NE(pad, nullptr);
  GObjectComplaints complaints;

  struct Case {
    const char* property;
    bool set;
  };
  // The same value is tried on a property that a plain pad lacks and on one that it has; the
  // result has to say which case it was.
  for (const auto& [property, set] : {Case{"msid", false}, Case{"name", true}}) {
    EXPECT_EQ(set_optional_property(pad, property, "TR_one"), set) << property;
  }
  EXPECT_EQ(take(gst_object_get_name(GST_OBJECT(pad))), "TR_one");
  // Setting an unknown property directly makes GObject log a warning, so an empty list shows that
  // the property was looked up first.
  EXPECT_EQ(complaints.messages(), std::vector<std::string>{});
  // The pad was never given to an element, so this test still has to release it.
  gst_object_unref(pad);
}

}  // namespace
}  // namespace kest::engine::gst
