/*
 * Takes the JSON configuration through load, check, startup limits and save, using real files in
 * temporary directories. LoadConfig leaves absent keys as they are in a fresh Config; Validate
 * then fills in defaults and returns the first error as text, or nullopt when it accepts. Because
 * Validate writes into the config, tests that compare loaded data do so before calling it. Lists
 * are optional values, and the tests hold load and save to keeping null and empty apart. Most
 * cases are tables of JSON text or patches run through the helpers at the top.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "config.h"
#include "temp_dir.h"

using namespace solvane;
using solvane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

namespace {

// Returns the result whether loading worked or not, so error cases can look at it. Each call has
// its own directory, and the file has to be read in full before the function returns and the
// directory object goes away.
ConfigResult loadText(const std::string& text) {
  TempDir dir;
  dir.Write("config.json", text);
  return LoadConfig(dir.File("config.json"));
}

// For text that must load. A failure is recorded with EXPECT, since ASSERT cannot be used in a
// function that returns a value, and an empty Config stands in so that the caller does not
// dereference a null pointer.
Config loadOk(const std::string& text) {
  ConfigResult r = loadText(text);
  EXPECT_EQ(r.error, "") << text;
  return r.config ? *r.config : Config{};
}

// The smallest file that passes Validate; cases patch it.
Json minimalValid() {
  // These four values are the ones StepsInOrder finds to be required, in the same order: name,
  // network, port, founder_mode. Anything else may be absent, so a case built on this document
  // shows the effect of its patch alone.
  return Json::parse(R"({"server": {"name": "irc", "network": "net", "listen": {"port": 6667}},
                         "channels": {"founder_mode": "o"}})");
}

// Runs no Validate: the caller gets the config as loaded and calls Validate itself.
Config loadPatched(const std::string& patch) {
  Json doc = minimalValid();
  // A JSON merge patch joins objects key by key, so a patch holding just server.listen.port keeps
  // the name and network. Arrays are replaced whole, and a null in the patch deletes the key
  // instead of storing null, so null values have to be tested with loadOk.
  doc.merge_patch(Json::parse(patch));
  return loadOk(doc.dump());
}

// Gives back the exact bytes written, for tests of the layout and for feeding the text to loadOk
// again.
std::string saveText(const Config& config) {
  TempDir dir;
  EXPECT_EQ(SaveConfig(config, dir.File("out.json")), "");
  return dir.Read("out.json");
}

}  // namespace

TEST(ConfigValidate, StepsInOrder) {
  // Each case adds to the one before, so every check is reached only after
  // the earlier ones pass.
  Config c = loadOk("{}");
  // An error comes back as text in an optional. The config is kept between calls, so each
  // assignment below removes just the error reported before it.
  EXPECT_EQ(c.Validate(), "server name cannot be empty");
  c.Server.Name = "irc";
  EXPECT_EQ(c.Validate(), "network name cannot be empty");
  c.Server.Network = "net";
  EXPECT_EQ(c.Validate(), "invalid port number: 0");
  // The host is already filled in although the call above returned an error: a caller that gets an
  // error must not take the config for unchanged.
  EXPECT_EQ(c.Server.Listen.Host, "localhost");
  c.Server.Listen.Port = 6667;
  EXPECT_EQ(c.Validate(),
            "invalid founder_mode '', must be one of: q (owner), a (admin), o (operator), h (halfop), v (voice)");
  // The limits too have their defaults by the time founder_mode is refused, though the file named
  // none of them.
  EXPECT_EQ(c.Limits.MaxClients, 1000);
  EXPECT_EQ(c.Limits.MaxChannels, 100);
  EXPECT_EQ(c.Limits.MaxNickLength, 30);
  EXPECT_EQ(c.Limits.PingTimeout, 300);
  EXPECT_EQ(c.Limits.FloodLines, 10);
  EXPECT_EQ(c.Limits.FloodSeconds, 60);
  c.Channels.FounderMode = "o";
  EXPECT_EQ(c.Validate(), std::nullopt);
}

TEST(ConfigValidate, Errors) {
  // Operators are checked one by one, name first, then password, then host. An operator without a
  // name is reported by its index from zero ("operator 1" is the second entry); once it has a
  // name, the message uses that ("operator b").
  struct Case {
    const char* patch;
    // nullopt means that Validate must accept the patched config.
    std::optional<std::string> want;
  } cases[] = {
      {R"({"server": {"listen": {"port": 65536}}})", "invalid port number: 65536"},
      {R"({"server": {"listen": {"port": -1}}})", "invalid port number: -1"},
      {R"({"server": {"listen": {"port": 65535}}})", std::nullopt},
      {R"({"server": {"listen": {"enable_ssl": true}}})", "invalid SSL port number: 0"},
      {R"({"server": {"listen": {"enable_ssl": true, "ssl_port": 70000}}})", "invalid SSL port number: 70000"},
      {R"({"server": {"listen": {"enable_ssl": false, "ssl_port": 70000}}})", std::nullopt},
      {R"({"channels": {"auto_join": ["general"]}})", "invalid channel name in auto_join: general"},
      {R"({"channels": {"auto_join": ["", "#a"]}})", "invalid channel name in auto_join: "},
      {R"({"channels": {"auto_join": ["#a", "&b", "+c", "!d"]}})", std::nullopt},
      {R"({"channels": {"default_modes": "+nt-s"}})", "invalid default channel mode: -"},
      {R"({"channels": {"default_modes": "+m\u00e9"}})", "invalid default channel mode: \xC3\xA9"},
      {R"({"channels": {"default_modes": "+N"}})", "invalid default channel mode: N"},
      {R"({"channels": {"default_modes": "++mntisp"}})", std::nullopt},
      {R"({"channels": {"default_modes": ""}})", std::nullopt},
      {R"({"channels": {"founder_mode": "x"}})",
       "invalid founder_mode 'x', must be one of: q (owner), a (admin), o (operator), h (halfop), v (voice)"},
      {R"({"channels": {"founder_mode": "oo"}})",
       "invalid founder_mode 'oo', must be one of: q (owner), a (admin), o (operator), h (halfop), v (voice)"},
      {R"({"channels": {"founder_mode": "q"}})", std::nullopt},
      {R"({"opers": [{"password": "p", "host": "h"}]})", "operator 0: name cannot be empty"},
      {R"({"opers": [{"name": "a", "password": "p", "host": "h"}, {"password": "p"}]})",
       "operator 1: name cannot be empty"},
      {R"({"opers": [{"name": "a", "password": "p", "host": "h"}, {"name": "b", "host": "h"}]})",
       "operator b: password cannot be empty"},
      {R"({"opers": [{"name": "a", "password": "p"}]})", "operator a: host cannot be empty"},
      {R"({"opers": []})", std::nullopt},
      // Two faults: the earlier check reports.
      {R"({"server": {"name": ""}, "channels": {"founder_mode": ""}})", "server name cannot be empty"},
      {R"({"server": {"listen": {"port": 0, "enable_ssl": true}}})", "invalid port number: 0"},
      {R"({"channels": {"auto_join": ["x"], "default_modes": "-"}})", "invalid channel name in auto_join: x"},
      {R"({"channels": {"default_modes": "-", "founder_mode": ""}})", "invalid default channel mode: -"},
      {R"({"channels": {"founder_mode": ""}, "opers": [{}]})",
       "invalid founder_mode '', must be one of: q (owner), a (admin), o (operator), h (halfop), v (voice)"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because Validate writes defaults into the object it checks.
    Config config = loadPatched(c.patch);
    EXPECT_EQ(config.Validate(), c.want) << c.patch;
  }
}

// A limit that is out of range is replaced by its default, not moved to the nearest bound:
// max_nick_length 51 becomes 30, not 50, while 50 and 1 stay. Other limits are replaced when zero
// or negative, as ping_timeout -1 becomes 300, but max_topic_length 0 stays 0. Validate sets no
// ceiling on max_clients, so 50000 is kept.
TEST(ConfigValidate, FillsMissingValues) {
  struct Case {
    const char* patch;
    // Picks the one field the case is about, so a single loop can serve all the limits.
    std::function<int64_t(const Config&)> get;
    int64_t want;
  } cases[] = {
      {R"({"limits": {"max_nick_length": 51}})", [](const Config& c) { return c.Limits.MaxNickLength; }, 30},
      {R"({"limits": {"max_nick_length": 50}})", [](const Config& c) { return c.Limits.MaxNickLength; }, 50},
      {R"({"limits": {"max_nick_length": 1}})", [](const Config& c) { return c.Limits.MaxNickLength; }, 1},
      {R"({"limits": {"max_nick_length": -3}})", [](const Config& c) { return c.Limits.MaxNickLength; }, 30},
      {R"({"limits": {"max_clients": -5}})", [](const Config& c) { return c.Limits.MaxClients; }, 1000},
      {R"({"limits": {"max_clients": 50000}})", [](const Config& c) { return c.Limits.MaxClients; }, 50000},
      {R"({"limits": {"max_channels": 7}})", [](const Config& c) { return c.Limits.MaxChannels; }, 7},
      {R"({"limits": {"ping_timeout": -1}})", [](const Config& c) { return c.Limits.PingTimeout; }, 300},
      {R"({"limits": {"flood_lines": 3}})", [](const Config& c) { return c.Limits.FloodLines; }, 3},
      {R"({"limits": {"flood_seconds": 0}})", [](const Config& c) { return c.Limits.FloodSeconds; }, 60},
      {R"({"limits": {"registration_timeout": 0}})", [](const Config& c) { return c.Limits.RegistrationTimeout; }, 60},
      {R"({"limits": {"registration_timeout": 5}})", [](const Config& c) { return c.Limits.RegistrationTimeout; }, 5},
      {R"({"limits": {"max_topic_length": 0}})", [](const Config& c) { return c.Limits.MaxTopicLength; }, 0},
  };
  for (const auto& c : cases) {
    Config config = loadPatched(c.patch);
    // The filled value is worth reading only if Validate got through all its checks, so an error
    // here ends the test.
    ASSERT_EQ(config.Validate(), std::nullopt) << c.patch;
    EXPECT_EQ(c.get(config), c.want) << c.patch;
  }
  // A host given in the file is kept; StepsInOrder covers the default for a missing one.
  Config config = loadPatched(R"({"server": {"listen": {"host": "0.0.0.0"}}})");
  ASSERT_EQ(config.Validate(), std::nullopt);
  EXPECT_EQ(config.Server.Listen.Host, "0.0.0.0");
}

// The ceilings are a separate step after Validate. Here max_clients 50000 drops to 10000,
// max_channels 1001 to 1000 and max_topic_length 2049 to 2048, while max_kick_length sits exactly
// on 2048 and must not move.
TEST(ConfigStartupLimits, LowersOnlyAboveTheCeilings) {
  Config c = loadPatched(R"({"limits": {"max_clients": 50000, "max_channels": 1001,
                                        "max_topic_length": 2049, "max_kick_length": 2048}})");
  ASSERT_EQ(c.Validate(), std::nullopt);
  EXPECT_EQ(c.Limits.MaxClients, 50000);  // Validate alone (as on reload) keeps it
  // The patch has no motd, so the list is absent and has to be created before lines can be added.
  c.MOTD.emplace();
  for (int i = 0; i < 51; ++i) c.MOTD->push_back("line " + std::to_string(i));
  ApplyStartupLimits(c);
  EXPECT_EQ(c.Limits.MaxClients, 10000);
  EXPECT_EQ(c.Limits.MaxChannels, 1000);
  EXPECT_EQ(c.Limits.MaxTopicLength, 2048);
  EXPECT_EQ(c.Limits.MaxKickLength, 2048);
  // Stops the test on a wrong size, since back() on an empty list is undefined.
  ASSERT_EQ(c.MOTD->size(), 50u);
  EXPECT_EQ(c.MOTD->back(), "line 49");
  // The file gave no default_modes; after both calls the value is "+nt".
  EXPECT_EQ(c.Channels.DefaultModes, "+nt");

  // A config at or under the ceilings, with default_modes already set, must come out untouched.
  // Comparing the whole struct with a copy also catches a change to a field not named here.
  Config within = *DefaultConfig();
  within.Limits.MaxClients = 10000;
  within.Channels.DefaultModes = "+s";
  // Exactly 50 lines, the largest count that is not cut, whatever length the default text has.
  within.MOTD->resize(50);
  Config before = within;
  ApplyStartupLimits(within);
  EXPECT_EQ(within, before);
}

// The built-in defaults must survive a save and a load with every compared field equal, and must
// also pass Validate as they stand.
TEST(ConfigFile, DefaultRoundTrip) {
  auto defaults = DefaultConfig();
  TempDir dir;
  ASSERT_EQ(SaveConfig(*defaults, dir.File("config.json")), "");
  ConfigResult loaded = LoadConfig(dir.File("config.json"));
  ASSERT_EQ(loaded.error, "");
  // Compared before Validate runs, as a default filled in there could hide a value lost on the way
  // through the file.
  EXPECT_EQ(*loaded.config, *defaults);
  EXPECT_EQ(loaded.config->Validate(), std::nullopt);
}

// Gives fields values that the defaults may not reach: filled records, a record with nothing set,
// an empty list, an absent one, and numbers and text at their edges. Validate is left out because
// it would replace some of them.
TEST(ConfigFile, FilledListsRoundTrip) {
  Config c = *DefaultConfig();
  // The flags go true, false, true, so swapping to_opers with either neighbour on save or load
  // would show up.
  c.WhoisFeatures.CustomFields = std::vector<CustomField>{{"f", true, false, true, "%s", "d"}};
  c.WhoisFeatures.ShowChannels.HidePrivate = true;
  // The second entry has no value set; it must come back as an entry and not be dropped.
  c.Linking.Links = std::vector<LinkEntry>{{"peer", "10.0.0.2", 7000, "pw", true, false, "a peer"}, {}};
  c.SASL = SASLConfig{std::vector<SASLAccount>{{"alice", "secret"}}};
  // Present but empty, in contrast to the absent Flags below; each has to return in its own form.
  c.Channels.AdminChannels = std::vector<std::string>{};
  c.Opers->front().Flags = std::nullopt;
  // Both ends of the 64-bit range have to be written digit for digit; a detour through a double
  // would round INT64_MAX.
  c.Limits.MaxClients = INT64_MIN;
  c.Logging.MaxAge = INT64_MAX;
  // The quote, backslash and tab need escapes in JSON, and the last character takes two bytes in
  // UTF-8.
  c.Server.Description = "quote \" backslash \\ tab \t \xC3\xA9";
  EXPECT_EQ(loadOk(saveText(c)), c);
}

// Pins the text itself, not just its meaning: two spaces per level, keys in a fixed order, no
// newline after the last brace. Changing any of this alters files that users see.
TEST(ConfigFile, SavedLayout) {
  std::string text = saveText(*DefaultConfig());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_THAT(text, StartsWith("{\n  \"server\": {\n    \"name\": \"Solvane\",\n"));
  EXPECT_THAT(text, HasSubstr("\n      \"host\": \"localhost\",\n"));
  // An absent list is written as null and its key is not left out, so a saved file shows all the
  // settings there are.
  EXPECT_THAT(text, HasSubstr("\"custom_fields\": null"));
  EXPECT_THAT(text, HasSubstr("\"links\": null"));
  EXPECT_THAT(text, HasSubstr("\n  \"sasl\": {\n    \"accounts\": null\n  }\n}"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("pumpkins")));

  // Every key of the file, in the documented order.
  std::vector<std::string> paths;
  // Collects the dotted path of each value that is not an object, for example server.listen.host.
  // Lists and nulls count as end points, so keys of records inside lists do not appear here;
  // RecordKeysInsideLists checks those. It is a std::function because the lambda has to call
  // itself.
  std::function<void(const Json&, const std::string&)> walk = [&](const Json& j, const std::string& at) {
    if (!j.is_object()) return paths.push_back(at);
    for (const auto& [k, v] : j.items()) walk(v, at.empty() ? k : at + "." + k);
  };
  // Json is the ordered variant, which keeps keys as they stand in the file; the plain json type
  // would sort them and hide a change of order.
  walk(Json::parse(text), "");
  std::string joined;
  for (const auto& p : paths) joined += p + "\n";
  // Comparing one joined string makes a missing, extra or moved key fail alike. A new setting has
  // to be added to this list at its place.
  EXPECT_EQ(joined, R"(server.name
server.network
server.description
server.version
server.admin_info
server.listen.host
server.listen.port
server.listen.ssl_port
server.listen.enable_ssl
server.ssl.cert_file
server.ssl.key_file
server.ssl.require_ssl
limits.max_clients
limits.max_channels
limits.max_channel_users
limits.max_nick_length
limits.max_channel_length
limits.max_topic_length
limits.max_kick_length
limits.max_away_length
limits.ping_timeout
limits.registration_timeout
limits.flood_lines
limits.flood_seconds
features.enable_oper
features.enable_services
features.enable_modes
features.enable_ctcp
features.enable_dcc
features.case_mapping
nick_change_notification.to_everyone
nick_change_notification.to_opers
nick_change_notification.to_self
privacy.hide_hosts_from_users
privacy.oper_bypass_host_hide
privacy.masked_host_suffix
whois_features.show_user_modes.to_everyone
whois_features.show_user_modes.to_opers
whois_features.show_user_modes.to_self
whois_features.show_ssl_status.to_everyone
whois_features.show_ssl_status.to_opers
whois_features.show_ssl_status.to_self
whois_features.show_idle_time.to_everyone
whois_features.show_idle_time.to_opers
whois_features.show_idle_time.to_self
whois_features.show_signon_time.to_everyone
whois_features.show_signon_time.to_opers
whois_features.show_signon_time.to_self
whois_features.show_real_host.to_everyone
whois_features.show_real_host.to_opers
whois_features.show_real_host.to_self
whois_features.show_channels.to_everyone
whois_features.show_channels.to_opers
whois_features.show_channels.to_self
whois_features.show_channels.hide_secret_channels
whois_features.show_channels.hide_private_channels
whois_features.show_channels.show_membership_levels
whois_features.show_oper_class.to_everyone
whois_features.show_oper_class.to_opers
whois_features.show_oper_class.to_self
whois_features.show_client_info.to_everyone
whois_features.show_client_info.to_opers
whois_features.show_client_info.to_self
whois_features.show_account_name.to_everyone
whois_features.show_account_name.to_opers
whois_features.show_account_name.to_self
whois_features.show_activity_stats
whois_features.show_github_integration
whois_features.show_geolocation
whois_features.show_performance_stats
whois_features.show_device_info
whois_features.show_social_graph
whois_features.show_security_score
whois_features.custom_fields
channels.default_modes
channels.auto_join
channels.admin_channels
channels.founder_mode
channels.allowed_modes.voice
channels.allowed_modes.halfop
channels.allowed_modes.operator
channels.allowed_modes.admin
channels.allowed_modes.owner
channels.modes.ban_list_size
channels.modes.except_list_size
channels.modes.invite_list_size
opers
oper_config.config_file
oper_config.enable
motd
linking.enable
linking.server_port
linking.password
linking.hub
linking.auto_connect
linking.links
logging.level
logging.file
logging.max_size
logging.max_backups
logging.max_age
sasl.accounts
)");
}

// One unset record per list is enough, since keys are written even when their values are empty.
// The config is not valid, which SaveConfig does not mind.
TEST(ConfigFile, RecordKeysInsideLists) {
  Config c;
  c.Opers = std::vector<OperEntry>{{}};
  c.Linking.Links = std::vector<LinkEntry>{{}};
  c.WhoisFeatures.CustomFields = std::vector<CustomField>{{}};
  c.SASL = SASLConfig{std::vector<SASLAccount>{{}}};
  Json doc = Json::parse(saveText(c));
  // Each key is followed by a space, hence the trailing space in the expected strings.
  auto keys = [](const Json& record) {
    std::string out;
    for (const auto& [k, v] : record.items()) out += k + " ";
    return out;
  };
  EXPECT_EQ(keys(doc["opers"][0]), "name password host class flags ");
  EXPECT_EQ(keys(doc["linking"]["links"][0]), "name host port password auto_connect hub description ");
  EXPECT_EQ(keys(doc["whois_features"]["custom_fields"][0]), "name to_everyone to_opers to_self format description ");
  EXPECT_EQ(keys(doc["sasl"]["accounts"][0]), "name password ");
}

TEST(ConfigFile, WriteModeAndTruncation) {
  TempDir dir;
  std::string path = dir.File("config.json");
  // Long filler with a marker at its end: overwriting without truncating would leave the rest of
  // it behind the new JSON.
  dir.Write("config.json", std::string(100000, ' ') + "garbage");
  // With no umask the file gets exactly the mode SaveConfig asks for, whatever the environment of
  // the test run.
  mode_t old = umask(0);
  std::string err = SaveConfig(*DefaultConfig(), dir.File("fresh.json"));
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test.
  umask(old);
  ASSERT_EQ(err, "");
  struct stat st {};
  ASSERT_EQ(stat(dir.File("fresh.json").c_str(), &st), 0);
  // The mask drops the file type bits that stat returns in the same field and keeps the permission
  // and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_EQ(SaveConfig(*DefaultConfig(), path), "");
  // The file saved over the filler must equal the one saved to a new path, byte for byte.
  EXPECT_EQ(dir.Read("config.json"), dir.Read("fresh.json"));
}

TEST(ConfigFile, SaveErrors) {
  TempDir dir;
  // SaveConfig does not create the missing parent directory; it reports the system's reason behind
  // its own prefix.
  std::string err = SaveConfig(*DefaultConfig(), dir.File("missing/config.json"));
  EXPECT_THAT(err, StartsWith("failed to write config file: "));
  EXPECT_THAT(err, HasSubstr(std::strerror(ENOENT)));

  Config bad = *DefaultConfig();
  bad.Server.Name = "\xFF";  // not UTF-8: cannot be written as JSON text
  // Text that cannot be encoded has a prefix of its own, and the failure comes back as a returned
  // message, not as an exception.
  EXPECT_THAT(SaveConfig(bad, dir.File("bad.json")), StartsWith("failed to marshal config: "));
}

// readFailed tells a file that could not be read from one that was read but did not parse;
// ParseErrors checks the other side. No config is returned in either case.
TEST(ConfigLoad, ReadFailures) {
  TempDir dir;
  ConfigResult missing = LoadConfig(dir.File("absent.json"));
  EXPECT_TRUE(missing.readFailed);
  EXPECT_EQ(missing.config, nullptr);
  EXPECT_THAT(missing.error, StartsWith("failed to read config file: "));
  EXPECT_THAT(missing.error, HasSubstr(std::strerror(ENOENT)));

  // On POSIX systems a directory can often be opened for reading and fails at the first read, so
  // an error after a successful open must be reported as well.
  ConfigResult directory = LoadConfig(dir.Path().string());
  EXPECT_TRUE(directory.readFailed);
  EXPECT_THAT(directory.error, StartsWith("failed to read config file: "));
}

// A null counts as an absent key at each level: the whole document, an object, a number or a list.
// Inside a list it still takes up a place, so [null, "b"] loads as an empty string followed by
// "b".
TEST(ConfigLoad, MissingAndNullLeaveZero) {
  Config empty = loadOk("{}");
  EXPECT_EQ(empty, Config{});
  EXPECT_EQ(loadOk("null"), Config{});
  Config nulls = loadOk(R"({"server": null, "limits": {"max_clients": null}, "opers": null, "sasl": null,
                            "features": {"enable_oper": null}, "motd": [null, "b"]})");
  Config want;
  want.MOTD = std::vector<std::string>{"", "b"};
  EXPECT_EQ(nulls, want);
}

// Three inputs, three states: null gives no list, [] gives a list without entries, and an empty
// sasl object gives a SASL value whose Accounts is absent.
TEST(ConfigLoad, NullAndEmptyListsStayApart) {
  Config c = loadOk(R"({"channels": {"auto_join": null, "admin_channels": []}, "opers": [], "sasl": {}})");
  EXPECT_FALSE(c.Channels.AutoJoin.has_value());
  ASSERT_TRUE(c.Channels.AdminChannels.has_value());
  EXPECT_TRUE(c.Channels.AdminChannels->empty());
  ASSERT_TRUE(c.Opers.has_value());
  ASSERT_TRUE(c.SASL.has_value());
  EXPECT_FALSE(c.SASL->Accounts.has_value());

  // Saving must not merge the states again: absent lists go out as null, empty ones as [].
  Json saved = Json::parse(saveText(c));
  EXPECT_TRUE(saved["channels"]["auto_join"].is_null());
  EXPECT_EQ(saved["channels"]["admin_channels"], Json::array());
  EXPECT_EQ(saved["opers"], Json::array());
  EXPECT_TRUE(saved["motd"].is_null());
  EXPECT_TRUE(saved["sasl"]["accounts"].is_null());
}

// Keys match without regard to case at every depth tried here, but an exact spelling wins
// whichever of the two comes first. Unknown keys are skipped along with all they contain.
TEST(ConfigLoad, KeyCase) {
  struct Case {
    const char* json;
    // Returns a string by value, because the config it reads is a temporary that is gone once the
    // comparison is over.
    std::function<std::string(const Config&)> get;
    std::string want;
  } cases[] = {
      {R"({"Server": {"Name": "a"}})", [](const Config& c) { return c.Server.Name; }, "a"},
      {R"({"SERVER": {"LISTEN": {"Ssl_Port": 7}}})",
       [](const Config& c) { return std::to_string(c.Server.Listen.SSLPort); }, "7"},
      {R"({"server": {"name": "exact", "Name": "folded"}})", [](const Config& c) { return c.Server.Name; }, "exact"},
      {R"({"server": {"Name": "folded", "name": "exact"}})", [](const Config& c) { return c.Server.Name; }, "exact"},
      // The losing spelling is not decoded at all, so its type does not matter.
      {R"({"server": {"name": "exact", "NAME": 5}})", [](const Config& c) { return c.Server.Name; }, "exact"},
      {R"({"extra": {"deep": [1.5]}, "server": {"extra": "x", "name": "n"}})",
       [](const Config& c) { return c.Server.Name; }, "n"},
      {R"({"Opers": [{"NAME": "op", "Flags": ["x"]}]})",
       [](const Config& c) { return Items(c.Opers).at(0).Name + Items(Items(c.Opers).at(0).Flags).at(0); }, "opx"},
      {R"({"SASL": {"Accounts": [{"Name": "acct"}]}})",
       [](const Config& c) { return Items(c.SASL->Accounts).at(0).Name; }, "acct"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.get(loadOk(c.json)), c.want) << c.json;
}

// The two outermost values that fit in 64 bits; ParseErrors has the next number beyond each, which
// must be refused.
TEST(ConfigLoad, IntegerRange) {
  EXPECT_EQ(loadOk(R"({"limits": {"max_clients": 9223372036854775807}})").Limits.MaxClients, INT64_MAX);
  EXPECT_EQ(loadOk(R"({"limits": {"max_clients": -9223372036854775808}})").Limits.MaxClients, INT64_MIN);
}

// Broken syntax and values of the wrong type share one prefix. Integers must be written as
// integers, so 1.0 and 1e3 fail even though they are whole. Nothing is converted either: "10" is
// no number and 1 is no boolean. Empty text is an error, unlike the text null, which loads.
TEST(ConfigLoad, ParseErrors) {
  const char* cases[] = {
      R"({"limits": {"max_clients": "10"}})",
      R"({"limits": {"max_clients": 1.5}})",
      R"({"limits": {"max_clients": 1.0}})",
      R"({"limits": {"max_clients": 1e3}})",
      R"({"limits": {"max_clients": 9223372036854775808}})",
      R"({"limits": {"max_clients": -9223372036854775809}})",
      R"({"limits": {"max_clients": 123456789012345678901234567890}})",
      R"({"limits": {"max_clients": true}})",
      R"({"server": {"name": 5}})",
      R"({"server": {"listen": {"host": ["a"]}}})",
      R"({"features": {"enable_oper": "true"}})",
      R"({"features": {"enable_oper": 1}})",
      R"({"motd": "hello"})",
      R"({"motd": [1]})",
      R"({"opers": {"name": "x"}})",
      R"({"opers": [{"flags": "x"}]})",
      R"({"linking": {"links": [{"port": "7000"}]}})",
      R"({"sasl": {"accounts": {}}})",
      R"({"sasl": []})",
      R"({"server": []})",
      R"([])",
      R"("text")",
      R"({"server": })",
      R"({"server": {"name": "x"})",
      R"({} {})",
      R"({'server': {}})",
      "",
  };
  for (const char* text : cases) {
    ConfigResult r = loadText(text);
    EXPECT_THAT(r.error, StartsWith("failed to parse config file: ")) << text;
    // Something must follow the prefix, so that the user learns what was wrong.
    EXPECT_GT(r.error.size(), std::strlen("failed to parse config file: ")) << text;
    EXPECT_FALSE(r.readFailed) << text;
    EXPECT_EQ(r.config, nullptr) << text;
  }
  // For a wrong type the message gives the path to the value, with keys joined by dots and list
  // positions counted from zero: the 7 in the second operator's flags is opers[1].flags[0].
  EXPECT_THAT(loadText(R"({"limits": {"max_clients": 1.5}})").error, HasSubstr("limits.max_clients"));
  EXPECT_THAT(loadText(R"({"opers": [{}, {"flags": [7]}]})").error, HasSubstr("opers[1].flags[0]"));
}
