// The settings document and its administration part.

#include "core/api/records_cases.hpp"

namespace kest::api {
namespace {

using namespace kest::api::testing;

constexpr std::string_view account = R"({"id": 7, "name": "Ann", "email": "ann@example.org", "admin": true})";
constexpr std::string_view admin =
    R"({"registration": true, "workerMinutes": 5, "maxParticipants": 50, "users": [], "turnstile": {"on": false}})";
constexpr std::string_view user = R"({"id": 1, "name": "Ann", "email": "ann@example.org", "admin": true,
    "joined": "Jan 2, 2026", "meetings": 4, "you": true})";
constexpr std::string_view mail = R"({"host": "smtp.example.org", "port": "587", "security": "starttls",
    "username": "kest", "from": "kest@example.org", "hasPassword": true, "links": "https://kest.example", "on": true})";

std::string document() {
  return "{\"account\": " + std::string(account) +
         R"(, "defaults": {"waiting_room": true, "share": "host"}, "prefs": {"mirror": true, "gallery_size": 25},
         "optionLabels": {"waiting_room": "Waiting room"}, "prefLabels": {}, "timezones": ["UTC", "Europe/Oslo"]})";
}

TEST(SettingsRecord, ReadsADocumentWithoutAdministration) {
  const auto read = read_text<Settings>(document());
  ASSERT_TRUE(read) << read.error().cause;
  EXPECT_EQ(read->account.id, 7);
  EXPECT_EQ(read->account.name, "Ann");
  EXPECT_TRUE(read->account.admin);
  EXPECT_EQ(read->account.avatar, "");
  EXPECT_EQ(read->account.timezone, "");
  EXPECT_EQ(read->account.pmi, "");
  EXPECT_EQ(read->account.host_key, "");
  EXPECT_EQ(read->account.since, "");
  EXPECT_EQ(read->defaults.dump(), R"({"waiting_room":true,"share":"host"})");
  EXPECT_EQ(read->prefs.dump(), R"({"mirror":true,"gallery_size":25})");
  EXPECT_EQ(read->option_labels, (StringMap{{"waiting_room", "Waiting room"}}));
  EXPECT_TRUE(read->pref_labels.empty());
  EXPECT_EQ(read->timezones, (std::vector<std::string>{"UTC", "Europe/Oslo"}));
  EXPECT_FALSE(read->admin);
  EXPECT_EQ(read->version, "");
}

TEST(SettingsRecord, KeepsPrefsInServerOrderWithTheLastOfARepeatedKey) {
  const auto read = read_text<Settings>(with(document(), "prefs", R"({"z": 1, "mirror": "yes", "a": false, "z": 2})"));
  ASSERT_TRUE(read) << read.error().cause;
  EXPECT_EQ(read->prefs.dump(), R"({"z":2,"mirror":"yes","a":false})");
}

TEST(SettingsRecord, FollowsItsTypeAndPresenceRules) {
  const std::string doc = document();
  expect_cases<Settings>({
      {"admin null", with(doc, "admin", "null"), ""},
      {"admin empty", with(doc, "admin", "{}"), "`admin`: missing field `registration`"},
      {"version null", with(doc, "version", "null"), "`version`"},
      {"prefs empty", with(doc, "prefs", "{}"), ""},
      {"prefs null", with(doc, "prefs", "null"), "`prefs`: expected an object, found null"},
      {"defaults array", with(doc, "defaults", "[]"), "`defaults`: expected an object"},
      {"label not text", with(doc, "optionLabels", R"({"share": 5})"), "`optionLabels`: `share`"},
      {"labels empty", with(doc, "optionLabels", "{}"), ""},
      {"no time zones", with(doc, "timezones", "[]"), ""},
      {"null time zone", with(doc, "timezones", R"(["UTC", null])"), "`timezones`: element 1"},
      {"unknown keys", with(with(doc, "theme", R"("dark")"), "account", with(account, "theme", "1")), ""},
      {"no account", without(doc, "account"), "missing field `account`"},
      {"pmi null", with(doc, "account", with(account, "pmi", "null")), "`account`: `pmi`"},
      {"float id", with(doc, "account", with(account, "id", "12.0")), "`account`: `id`"},
      {"negative id", with(doc, "account", with(account, "id", "-1")), ""},
      {"account array of four", with(doc, "account", R"([1, "a", "e", false])"), ""},
      {"array of seven", "[" + std::string(account) + R"(, {}, {}, {}, {}, [], null])", ""},
      {"array of six", "[" + std::string(account) + R"(, {}, {}, {}, {}, []])", "ends before field `admin`"},
  });
}

TEST(AdminSettingsRecord, ReadsTheSmallestAdministrationPart) {
  const auto read = read_text<Settings>(with(document(), "admin", admin));
  ASSERT_TRUE(read) << read.error().cause;
  ASSERT_TRUE(read->admin);
  const auto& part = *read->admin;
  EXPECT_TRUE(part.registration);
  EXPECT_EQ(part.worker_minutes, 5);
  EXPECT_EQ(part.max_participants, 50);
  EXPECT_TRUE(part.users.empty());
  EXPECT_FALSE(part.turnstile.on);
  EXPECT_FALSE(part.turnstile.source);
  EXPECT_EQ(part.turnstile.site_key, "");
  EXPECT_EQ(part.turnstile.secret_hint, "");
  EXPECT_FALSE(part.mail);
  EXPECT_EQ(part.new_password, "");
}

TEST(AdminSettingsRecord, ReadsUsersMailAndTurnstile) {
  const auto read = read_text<AdminSettings>(
      with(with(with(admin, "users", "[" + std::string(user) + "]"), "mail", mail), "turnstile",
           R"({"on": true, "source": "environment", "site_key": "0x4A", "secret_hint": "…9f"})"));
  ASSERT_TRUE(read) << read.error().cause;
  ASSERT_EQ(read->users.size(), 1u);
  EXPECT_EQ(read->users[0].joined, "Jan 2, 2026");
  EXPECT_EQ(read->users[0].meetings, 4);
  EXPECT_TRUE(read->users[0].you);
  EXPECT_FALSE(read->users[0].temporary_password);
  ASSERT_TRUE(read->mail);
  EXPECT_EQ(read->mail->host, "smtp.example.org");
  EXPECT_EQ(read->mail->port, "587");
  EXPECT_EQ(read->mail->security, "starttls");
  EXPECT_EQ(read->mail->username, "kest");
  EXPECT_EQ(read->mail->from, "kest@example.org");
  EXPECT_TRUE(read->mail->has_password);
  EXPECT_EQ(read->mail->links, "https://kest.example");
  EXPECT_TRUE(read->mail->on);
  EXPECT_TRUE(read->turnstile.on);
  EXPECT_EQ(read->turnstile.source, "environment");
  EXPECT_EQ(read->turnstile.site_key, "0x4A");
  EXPECT_EQ(read->turnstile.secret_hint, "…9f");
}

TEST(AdminSettingsRecord, FollowsItsTypeAndPresenceRules) {
  const auto users = [](std::initializer_list<std::string> list) {
    std::string text = "[";
    for (const auto& item : list) text += item + ",";
    if (text.size() > 1) text.pop_back();
    return with(admin, "users", text + "]");
  };
  expect_cases<AdminSettings>({
      {"mail null", with(admin, "mail", "null"), ""},
      {"mail empty", with(admin, "mail", "{}"), "`mail`: missing field `host`"},
      {"port as number", with(admin, "mail", with(mail, "port", "587")), "`mail`: `port`: expected a string"},
      {"users null", with(admin, "users", "null"), "`users`"},
      {"temporary password null", users({with(user, "temporaryPassword", "null")}), "`temporaryPassword`"},
      {"temporary password set", users({with(user, "temporaryPassword", "true")}), ""},
      {"second of three users bad", users({std::string(user), with(user, "id", R"("7")"), std::string(user)}),
       "`users`: element 1: `id`"},
      {"turnstile null", with(admin, "turnstile", "null"), "`turnstile`"},
      {"turnstile source null", with(admin, "turnstile", R"({"on": true, "source": null})"), ""},
      {"turnstile source number", with(admin, "turnstile", R"({"on": true, "source": 1})"), "`source`"},
      {"worker paused", with(admin, "workerMinutes", "0"), ""},
      {"participants exponent", with(admin, "maxParticipants", "1e2"), "`maxParticipants`"},
      {"participants negative", with(admin, "maxParticipants", "-3"), ""},
      {"array of five", R"([true, 5, 50, [], [false, null]])", ""},
      {"array of seven", R"([true, 5, 50, [], [false, null, "k", "h"], null, "pw"])", ""},
      {"array of four", R"([true, 5, 50, []])", "ends before field `turnstile`"},
      {"turnstile array of one", R"([true, 5, 50, [], [false]])",
       "`turnstile`: array of 1 elements ends before field `source`"},
      {"user array of seven", users({R"([1, "n", "e", false, "j", 0, false])"}), ""},
      {"mail array of seven", with(admin, "mail", R"(["h", "1", "tls", "u", "f", false, "l"])"),
       "ends before field `on`"},
  });
}

}  // namespace
}  // namespace kest::api
