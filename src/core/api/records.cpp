// The field tables of the server's records, in the server's declaration
// order, and the readers instantiated for each.

#include "core/api/records.hpp"

#include "core/api/record_table.hpp"
#include "core/fatal.hpp"

namespace kest::api {

using field::defaulted;
using field::optional;
using field::optional_defaulted;
using field::required;

// Each entry pairs the key as the server spells it with the member it fills. Position matters as
// well: in the array form element 0 is the id and element 5 the temporaryPassword flag, so
// inserting or moving an entry shifts the meaning of every later element.
template <>
inline constexpr auto fields<Me> = std::tuple{
    required("id", &Me::id),          required("name", &Me::name),
    required("email", &Me::email),    required("admin", &Me::admin),
    defaulted("avatar", &Me::avatar), defaulted("temporaryPassword", &Me::temporary_password),
};

// The me entry fills a std::optional, so a session without a user stays distinct from a Me holding
// default values. A user that is present is read through the Me table above.
template <>
inline constexpr auto fields<Hello> = std::tuple{
    required("app", &Hello::app),         required("name", &Hello::name),
    required("version", &Hello::version), required("csrf", &Hello::csrf),
    optional("me", &Hello::me),           required("registration", &Hello::registration),
    required("setup", &Hello::setup),     defaulted("resets", &Hello::resets),
};

// Only theater and prefs may be missing. MeetingConfig::placeholder leaves out exactly these two,
// so making either one required also means adding its key there.
template <>
inline constexpr auto fields<MeetingConfig> = std::tuple{
    required("code", &MeetingConfig::code),
    required("pretty", &MeetingConfig::pretty),
    required("topic", &MeetingConfig::topic),
    required("host", &MeetingConfig::host),
    required("needsPasscode", &MeetingConfig::needs_passcode),
    required("owner", &MeetingConfig::owner),
    required("signedIn", &MeetingConfig::signed_in),
    required("name", &MeetingConfig::name),
    required("signalPort", &MeetingConfig::signal_port),
    required("hostVideo", &MeetingConfig::host_video),
    required("participantVideo", &MeetingConfig::participant_video),
    required("muteOnEntry", &MeetingConfig::mute_on_entry),
    defaulted("theater", &MeetingConfig::theater),
    defaulted("prefs", &MeetingConfig::prefs),
};

// Only state has to be present. An answer without a token still reads, with an empty token, so a
// successful read does not by itself mean admission: look at state first.
template <>
inline constexpr auto fields<Entry> = std::tuple{
    required("state", &Entry::state),        defaulted("token", &Entry::token),     defaulted("room", &Entry::room),
    defaulted("identity", &Entry::identity), defaulted("message", &Entry::message),
};

template <>
inline constexpr auto fields<Waiting> = std::tuple{
    required("identity", &Waiting::identity),
    required("name", &Waiting::name),
};

template <>
inline constexpr auto fields<ChatFile> = std::tuple{
    required("name", &ChatFile::name),
    required("size", &ChatFile::size),
    required("url", &ChatFile::url),
};

// A missing toName reads as an empty string, a missing deleted as false and a missing reactions as
// JSON null, while file stays an empty optional. None of these makes the message fail to read.
template <>
inline constexpr auto fields<ChatMessage> = std::tuple{
    required("id", &ChatMessage::id),
    required("from", &ChatMessage::from),
    required("fromName", &ChatMessage::from_name),
    required("to", &ChatMessage::to),
    defaulted("toName", &ChatMessage::to_name),
    required("body", &ChatMessage::body),
    defaulted("deleted", &ChatMessage::deleted),
    defaulted("reactions", &ChatMessage::reactions),
    optional("file", &ChatMessage::file),
    required("at", &ChatMessage::at),
};

// The list is wrapped in a record of its own, so the array form has one more level than the list
// itself: two messages arrive as [[m1, m2]].
template <>
inline constexpr auto fields<ChatHistory> = std::tuple{
    required("messages", &ChatHistory::messages),
};

// A missing start or at stays an empty optional, distinct from a string that was sent empty. A
// missing agenda, recurrence or passcode becomes an empty string and can no longer be told from
// one.
template <>
inline constexpr auto fields<Meeting> = std::tuple{
    required("id", &Meeting::id),
    required("code", &Meeting::code),
    required("pretty", &Meeting::pretty),
    required("topic", &Meeting::topic),
    defaulted("agenda", &Meeting::agenda),
    required("kind", &Meeting::kind),
    optional("start", &Meeting::start),
    required("duration", &Meeting::duration),
    defaulted("recurrence", &Meeting::recurrence),
    defaulted("passcode", &Meeting::passcode),
    required("url", &Meeting::url),
    defaulted("live", &Meeting::live),
    defaulted("theater", &Meeting::theater),
    optional("at", &Meeting::at),
};

// All four entries are required, so a user without meetings still needs upcoming and anytime sent
// as empty lists.
template <>
inline constexpr auto fields<Home> = std::tuple{
    required("me", &Home::me),
    required("upcoming", &Home::upcoming),
    required("anytime", &Home::anytime),
    required("personal", &Home::personal),
};

template <>
inline constexpr auto fields<PastSession> = std::tuple{
    required("id", &PastSession::id),           required("meetingId", &PastSession::meeting_id),
    required("topic", &PastSession::topic),     required("started", &PastSession::started),
    required("seconds", &PastSession::seconds), required("people", &PastSession::people),
};

// Unlike Home, either list may be left out: an answer with only sessions reads with meetings
// empty, and the reverse.
template <>
inline constexpr auto fields<MeetingList> = std::tuple{
    defaulted("meetings", &MeetingList::meetings),
    defaulted("sessions", &MeetingList::sessions),
};

template <>
inline constexpr auto fields<Recording> = std::tuple{
    required("token", &Recording::token),     required("topic", &Recording::topic),
    required("by", &Recording::by),           required("created", &Recording::created),
    required("seconds", &Recording::seconds), required("size", &Recording::size),
    required("status", &Recording::status),   required("url", &Recording::url),
};

template <>
inline constexpr auto fields<Recordings> = std::tuple{
    required("recordings", &Recordings::recordings),
};

// The sessions_week key has an underscore on the wire too, unlike camel-case keys such as
// meetingId; respelling it would stop it from matching.
template <>
inline constexpr auto fields<Totals> = std::tuple{
    required("users", &Totals::users),
    required("meetings", &Totals::meetings),
    required("sessions_week", &Totals::sessions_week),
    required("minutes", &Totals::minutes),
    required("recordings", &Totals::recordings),
    required("uploads", &Totals::uploads),
};

template <>
inline constexpr auto fields<LiveMeeting> = std::tuple{
    required("id", &LiveMeeting::id),           required("topic", &LiveMeeting::topic),
    required("code", &LiveMeeting::code),       defaulted("passcode", &LiveMeeting::passcode),
    required("host", &LiveMeeting::host),       required("started", &LiveMeeting::started),
    required("present", &LiveMeeting::present),
};

template <>
inline constexpr auto fields<ServerOverview> = std::tuple{
    required("version", &ServerOverview::version),
    required("totals", &ServerOverview::totals),
    required("live", &ServerOverview::live),
};

template <>
inline constexpr auto fields<AdminUser> = std::tuple{
    required("id", &AdminUser::id),         required("name", &AdminUser::name),
    required("email", &AdminUser::email),   required("admin", &AdminUser::admin),
    required("joined", &AdminUser::joined), required("meetings", &AdminUser::meetings),
    required("you", &AdminUser::you),       defaulted("temporaryPassword", &AdminUser::temporary_password),
};

// Every entry is required. Absence is expressed for the record as a whole, by the optional mail
// member of AdminSettings.
template <>
inline constexpr auto fields<Mail> = std::tuple{
    required("host", &Mail::host),         required("port", &Mail::port), required("security", &Mail::security),
    required("username", &Mail::username), required("from", &Mail::from), required("hasPassword", &Mail::has_password),
    required("links", &Mail::links),       required("on", &Mail::on),
};

// Only the on flag is required, so {"on": false} is a complete record. The site_key and
// secret_hint keys keep their underscores on the wire.
template <>
inline constexpr auto fields<Turnstile> = std::tuple{
    required("on", &Turnstile::on),
    optional("source", &Turnstile::source),
    defaulted("site_key", &Turnstile::site_key),
    defaulted("secret_hint", &Turnstile::secret_hint),
};

// An absent mail leaves the optional empty, so test it before use; an absent newPassword leaves an
// empty string.
template <>
inline constexpr auto fields<AdminSettings> = std::tuple{
    required("registration", &AdminSettings::registration),
    required("workerMinutes", &AdminSettings::worker_minutes),
    required("maxParticipants", &AdminSettings::max_participants),
    required("users", &AdminSettings::users),
    required("turnstile", &AdminSettings::turnstile),
    optional_defaulted("mail", &AdminSettings::mail),
    defaulted("newPassword", &AdminSettings::new_password),
};

template <>
inline constexpr auto fields<SettingsAccount> = std::tuple{
    required("id", &SettingsAccount::id),          required("name", &SettingsAccount::name),
    required("email", &SettingsAccount::email),    required("admin", &SettingsAccount::admin),
    defaulted("avatar", &SettingsAccount::avatar), defaulted("timezone", &SettingsAccount::timezone),
    defaulted("pmi", &SettingsAccount::pmi),       defaulted("hostKey", &SettingsAccount::host_key),
    defaulted("since", &SettingsAccount::since),
};

// Both defaults and prefs are plain Json members that could hold any value; the JsonObject
// argument is what holds them to objects. The prefs of MeetingConfig has no such argument and may
// be null.
template <>
inline constexpr auto fields<Settings> = std::tuple{
    required("account", &Settings::account),
    required<JsonObject>("defaults", &Settings::defaults),
    required<JsonObject>("prefs", &Settings::prefs),
    required("optionLabels", &Settings::option_labels),
    required("prefLabels", &Settings::pref_labels),
    required("timezones", &Settings::timezones),
    optional("admin", &Settings::admin),
    defaulted("version", &Settings::version),
};

MeetingConfig MeetingConfig::placeholder() {
  // The literal carries the twelve required keys; theater and prefs fall back to false and null.
  // The result differs from MeetingConfig{}, since both video flags are true here and false in the
  // struct. A new required entry in the table needs its key here.
  auto config = read_record<MeetingConfig>(Json{
      {"code", ""},
      {"pretty", ""},
      {"topic", ""},
      {"host", ""},
      {"needsPasscode", false},
      {"owner", false},
      {"signedIn", false},
      {"name", ""},
      {"signalPort", 0},
      {"hostVideo", true},
      {"participantVideo", true},
      {"muteOnEntry", false},
  });
  // The input is fixed, so a failure means the literal and the table disagree, not that a server
  // answered badly. As fatal never returns, the dereference below is reached only with a value.
  if (!config) fatal("a complete config");
  // Returning *config alone would copy the record, because the contained value is not moved
  // implicitly.
  return std::move(*config);
}

// Defines what the extern template lines in the header only declare. Both expand the same list, so
// they cannot drift apart. A listed type must not contain a bare comma, as in std::map<K, V>,
// since the preprocessor would split it into two arguments.
#define KEST_API_INSTANTIATE_READ(R) template std::expected<R, ReadFailure> read_record<R>(Json &&);
// This has to stay below the tables: a specialization of fields must be declared before the first
// use that would instantiate it. The entries std::optional<Me> and std::vector<Waiting> have no
// table of their own and rely on those of Me and Waiting.
KEST_API_READABLE(KEST_API_INSTANTIATE_READ)
#undef KEST_API_INSTANTIATE_READ

}  // namespace kest::api
