// The chat list: one entry per message id, updates in place, and a history
// that merges with what arrived while it loaded.
#include <gtest/gtest.h>

#include "app/meeting/chat_log.hpp"

namespace kest::meeting {
namespace {

// Sets only the id and body; other fields keep their defaults.
api::ChatMessage message(std::int64_t id, std::string body) {
  api::ChatMessage m;
  m.id = id;
  m.body = std::move(body);
  return m;
}

// One string holds order, ids and bodies, so a single comparison checks them together; each entry
// ends with a space.
std::string listed(const ChatLog& log) {
  std::string text;
  for (const auto& m : log.messages()) text += std::to_string(m.id) + ":" + m.body + " ";
  return text;
}

// The result tells a new id (true) from a replaced one (false).
TEST(ChatLog, UpsertReplacesInPlace) {
  ChatLog log;
  EXPECT_TRUE(log.upsert(message(1, "a")));
  EXPECT_TRUE(log.upsert(message(2, "b")));
  EXPECT_FALSE(log.upsert(message(1, "a2")));
  EXPECT_EQ(listed(log), "1:a2 2:b ");
}

// Ids 5 and 2 arrive out of order, yet the merged list is sorted by id. For id 2 the body already
// held wins over the history's.
TEST(ChatLog, HistoryKeepsWhatArrivedMeanwhile) {
  ChatLog log;
  log.upsert(message(5, "live"));
  log.upsert(message(2, "edited"));
  log.merge_history({message(1, "old"), message(2, "original"), message(3, "older")});
  EXPECT_EQ(listed(log), "1:old 2:edited 3:older 5:live ");
  EXPECT_FALSE(log.upsert(message(5, "again")));
  EXPECT_EQ(log.size(), 4u);
}

TEST(ChatLog, ALargeHistoryMergesWithoutRepeats) {
  std::vector<api::ChatMessage> history;
  for (std::int64_t id = 0; id < 50'000; ++id) history.push_back(message(id, std::string(100, 'x')));
  // Within one history the later entry wins. Ids start at 0 without gaps, so index 7 below is also
  // id 7.
  history.push_back(message(7, "repeated id"));
  ChatLog log;
  log.upsert(message(49'999, "live"));
  log.merge_history(std::move(history));
  EXPECT_EQ(log.size(), 50'000u);
  EXPECT_EQ(log.messages()[7].body, "repeated id");
  EXPECT_EQ(log.messages().back().body, "live");
}

}  // namespace
}  // namespace kest::meeting
