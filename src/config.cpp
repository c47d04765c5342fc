/*
 * Turns JSON settings into a Config record and back. Each record type has a fields overload that
 * hands its keys and members to a callback; decode uses it to look keys up in a parsed object, and
 * encode uses it to build one. LoadConfig reads a file and passes the text to ParseConfig, while
 * SaveConfig takes the text from ConfigText and passes it to writeFile. Parse, decode and system
 * errors reach the callers of these as message text. DefaultConfig fills a record in code, without
 * reading a file.
 */
#include "config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <concepts>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>

#include "util/format.h"
#include "util/unicode.h"

namespace solvane {

namespace {

// Document order is kept on input (so the last of several case-insensitive
// spellings of a key wins) and on output (members in record order).
using Json = nlohmann::ordered_json;

// Each record names its JSON keys once; decoding and encoding both walk
// these lists, so a key can never be read under one name and written under
// another.
template <typename R, typename T>
concept Is = std::same_as<std::remove_const_t<R>, T>;

// The constrained parameter accepts const and mutable records alike, so one list serves encode,
// which passes a const record, and decode, which writes through the member references. A member
// left out of its list is neither read nor saved.
void fields(Is<ListenConfig> auto& c, auto&& f) {
  f("host", c.Host);
  f("port", c.Port);
  f("ssl_port", c.SSLPort);
  f("enable_ssl", c.EnableSSL);
}

void fields(Is<SSLConfig> auto& c, auto&& f) {
  f("cert_file", c.CertFile);
  f("key_file", c.KeyFile);
  f("require_ssl", c.RequireSSL);
}

// The listen and ssl members are records with lists of their own, so the walk recurses into them;
// the TLS port, for example, has the path server.listen.ssl_port.
void fields(Is<ServerConfig> auto& c, auto&& f) {
  f("name", c.Name);
  f("network", c.Network);
  f("description", c.Description);
  f("version", c.Version);
  f("admin_info", c.AdminInfo);
  f("listen", c.Listen);
  f("ssl", c.SSL);
}

void fields(Is<LimitsConfig> auto& c, auto&& f) {
  f("max_clients", c.MaxClients);
  f("max_channels", c.MaxChannels);
  f("max_channel_users", c.MaxChannelUsers);
  f("max_nick_length", c.MaxNickLength);
  f("max_channel_length", c.MaxChannelLength);
  f("max_topic_length", c.MaxTopicLength);
  f("max_kick_length", c.MaxKickLength);
  f("max_away_length", c.MaxAwayLength);
  f("ping_timeout", c.PingTimeout);
  f("registration_timeout", c.RegistrationTimeout);
  f("flood_lines", c.FloodLines);
  f("flood_seconds", c.FloodSeconds);
}

void fields(Is<FeaturesConfig> auto& c, auto&& f) {
  f("enable_oper", c.EnableOper);
  f("enable_services", c.EnableServices);
  f("enable_modes", c.EnableModes);
  f("enable_ctcp", c.EnableCTCP);
  f("enable_dcc", c.EnableDCC);
  f("case_mapping", c.CaseMapping);
}

void fields(Is<NickChangeNotificationConfig> auto& c, auto&& f) {
  f("to_everyone", c.ShowToEveryone);
  f("to_opers", c.ShowToOpers);
  f("to_self", c.ShowToSelf);
}

void fields(Is<PrivacyConfig> auto& c, auto&& f) {
  f("hide_hosts_from_users", c.HideHostsFromUsers);
  f("oper_bypass_host_hide", c.OperBypassHostHide);
  f("masked_host_suffix", c.MaskedHostSuffix);
}

void fields(Is<VisibilityBlock> auto& c, auto&& f) {
  f("to_everyone", c.ToEveryone);
  f("to_opers", c.ToOpers);
  f("to_self", c.ToSelf);
}

// Is matches one exact type, so the VisibilityBlock list does not apply to this record and the
// three shared keys are named again.
void fields(Is<ChannelVisibilityBlock> auto& c, auto&& f) {
  f("to_everyone", c.ToEveryone);
  f("to_opers", c.ToOpers);
  f("to_self", c.ToSelf);
  f("hide_secret_channels", c.HideSecret);
  f("hide_private_channels", c.HidePrivate);
  f("show_membership_levels", c.ShowMembership);
}

void fields(Is<CustomField> auto& c, auto&& f) {
  f("name", c.Name);
  f("to_everyone", c.ToEveryone);
  f("to_opers", c.ToOpers);
  f("to_self", c.ToSelf);
  f("format", c.Format);
  f("description", c.Description);
}

void fields(Is<WhoisFeaturesConfig> auto& c, auto&& f) {
  f("show_user_modes", c.ShowUserModes);
  f("show_ssl_status", c.ShowSSLStatus);
  f("show_idle_time", c.ShowIdleTime);
  f("show_signon_time", c.ShowSignonTime);
  f("show_real_host", c.ShowRealHost);
  f("show_channels", c.ShowChannels);
  f("show_oper_class", c.ShowOperClass);
  f("show_client_info", c.ShowClientInfo);
  f("show_account_name", c.ShowAccountName);
  f("show_activity_stats", c.ShowActivityStats);
  f("show_github_integration", c.ShowGitHubIntegration);
  f("show_geolocation", c.ShowGeolocation);
  f("show_performance_stats", c.ShowPerformanceStats);
  f("show_device_info", c.ShowDeviceInfo);
  f("show_social_graph", c.ShowSocialGraph);
  f("show_security_score", c.ShowSecurityScore);
  f("custom_fields", c.CustomFields);
}

void fields(Is<AllowedModesConfig> auto& c, auto&& f) {
  f("voice", c.Voice);
  f("halfop", c.Halfop);
  f("operator", c.Operator);
  f("admin", c.Admin);
  f("owner", c.Owner);
}

void fields(Is<ChannelModesConfig> auto& c, auto&& f) {
  f("ban_list_size", c.BanListSize);
  f("except_list_size", c.ExceptListSize);
  f("invite_list_size", c.InviteListSize);
}

void fields(Is<ChannelsConfig> auto& c, auto&& f) {
  f("default_modes", c.DefaultModes);
  f("auto_join", c.AutoJoin);
  f("admin_channels", c.AdminChannels);
  f("founder_mode", c.FounderMode);
  f("allowed_modes", c.AllowedModes);
  f("modes", c.Modes);
}

void fields(Is<OperEntry> auto& c, auto&& f) {
  f("name", c.Name);
  f("password", c.Password);
  f("host", c.Host);
  f("class", c.Class);
  f("flags", c.Flags);
}

void fields(Is<OperConfigRef> auto& c, auto&& f) {
  f("config_file", c.ConfigFile);
  f("enable", c.Enable);
}

void fields(Is<LinkEntry> auto& c, auto&& f) {
  f("name", c.Name);
  f("host", c.Host);
  f("port", c.Port);
  f("password", c.Password);
  f("auto_connect", c.AutoConnect);
  f("hub", c.Hub);
  f("description", c.Description);
}

void fields(Is<LinkingConfig> auto& c, auto&& f) {
  f("enable", c.Enable);
  f("server_port", c.ServerPort);
  f("password", c.Password);
  f("hub", c.Hub);
  f("auto_connect", c.AutoConnect);
  f("links", c.Links);
}

void fields(Is<LoggingConfig> auto& c, auto&& f) {
  f("level", c.Level);
  f("file", c.File);
  f("max_size", c.MaxSize);
  f("max_backups", c.MaxBackups);
  f("max_age", c.MaxAge);
}

// checkAccount in sasl.cpp stops at the first entry with the wanted name, so the order of the list
// matters when a name is repeated.
void fields(Is<SASLAccount> auto& c, auto&& f) {
  f("name", c.Name);
  f("password", c.Password);
}

void fields(Is<SASLConfig> auto& c, auto&& f) { f("accounts", c.Accounts); }

// The top-level keys of the document. When sasl is absent its optional stays empty, and
// checkAccount then refuses every login.
void fields(Is<Config> auto& c, auto&& f) {
  f("server", c.Server);
  f("limits", c.Limits);
  f("features", c.Features);
  f("nick_change_notification", c.NickChangeNotification);
  f("privacy", c.Privacy);
  f("whois_features", c.WhoisFeatures);
  f("channels", c.Channels);
  f("opers", c.Opers);
  f("oper_config", c.OperConfig);
  f("motd", c.MOTD);
  f("linking", c.Linking);
  f("logging", c.Logging);
  f("sasl", c.SASL);
}

// These two traits pick the branch in decode and encode at compile time. A type that is neither a
// scalar, an optional nor a vector is taken as a record and needs a fields overload.
template <typename T>
struct isOptional : std::false_type {};
template <typename T>
struct isOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct isVector : std::false_type {};
template <typename T>
struct isVector<std::vector<T>> : std::true_type {};

// A type of its own for values of the wrong JSON kind, so ParseConfig can use its message as it
// stands, while library messages first go through jsonMessage.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A string given for max_clients yields "cannot unmarshal string into limits.max_clients of type
// int". Numbers are quoted with their value, other kinds only by type name. An empty path means
// the document itself and is shown as "config".
[[noreturn]] void typeMismatch(const Json& value, const std::string& path, const char* want) {
  std::string got = value.is_number() ? "number " + value.dump() : value.type_name();
  std::string where = path.empty() ? "config" : path;
  throw DecodeError(Sprintf("cannot unmarshal %s into %s of type %s", got, where, want));
}

// The member's key: an exact match wins; otherwise the last key equal to it
// without regard to case.
const Json* findKey(const Json& object, std::string_view key) {
  // An exact match is returned even when its value is null, so {"Port": 5, "port": null} leaves
  // the port unset.
  if (auto it = object.find(key); it != object.end()) return &*it;
  const Json* found = nullptr;
  std::string folded = FoldCase(key);
  for (const auto& [name, value] : object.items()) {
    // There is no break, so later spellings replace earlier ones: with {"PORT": 1, "Port": 2} a
    // lookup of "port" yields 2. A null pointer means the key is absent.
    if (FoldCase(name) == folded) found = &value;
  }
  return found;
}

// A null value leaves the member as it is (zero: decoding starts from an
// empty record).
template <typename T>
void decode(const Json& value, T& out, const std::string& path) {
  // Returning before the optional branch keeps an optional empty for null. Inside a list the
  // element has already been added, so ["a", null] becomes "a" and an empty string.
  if (value.is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) typeMismatch(value, path, "string");
    out = value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) typeMismatch(value, path, "bool");
    out = value.get<bool>();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    // Fractions, exponents and anything past int64 arrive as floats or as
    // unsigned values above the signed range.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
      // The JSON parser stores negative integers as signed and the others as unsigned, so -5 is
      // taken here and 6667 by the next branch.
      out = value.get<int64_t>();
    } else if (value.is_number_unsigned() &&
               value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(value.get<uint64_t>());
    } else {
      // 9223372036854775807 is the largest value accepted. One more ends up here, and so does 1e3,
      // which parses as a float.
      typeMismatch(value, path, "int");
    }
  } else if constexpr (isOptional<T>::value) {
    // The optional is filled before its content is decoded, so an empty JSON list gives a present
    // but empty vector, which encode writes back as [] rather than null.
    out.emplace();
    decode(value, *out, path);
  } else if constexpr (isVector<T>::value) {
    if (!value.is_array()) typeMismatch(value, path, "list");
    for (size_t i = 0; i < value.size(); ++i) {
      // Elements are appended without clearing out first, which relies on starting from an empty
      // record. The index goes into the path, so an error in the first link's port names
      // linking.links[0].port.
      decode(value[i], out.emplace_back(), Sprintf("%s[%d]", path, i));
    }
  } else {
    if (!value.is_object()) typeMismatch(value, path, "object");
    // The top level adds no leading dot: the path grows from "" to "server" and then to
    // "server.listen".
    std::string prefix = path.empty() ? "" : path + ".";
    fields(out, [&](std::string_view key, auto& member) {
      // Only listed keys are looked up, so unknown keys in the document are ignored and a missing
      // key leaves its member untouched.
      if (const Json* v = findKey(value, key)) decode(*v, member, prefix + std::string(key));
    });
  }
}

template <typename T>
Json encode(const T& in) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_same_v<T, int64_t>) {
    return Json(in);
  } else if constexpr (isOptional<T>::value) {
    // An empty optional is written as null instead of being skipped, so its key stays visible in
    // the saved text and decodes back to empty.
    return in ? encode(*in) : Json(nullptr);
  } else if constexpr (isVector<T>::value) {
    Json out = Json::array();
    for (const auto& item : in) out.push_back(encode(item));
    return out;
  } else {
    Json out = Json::object();
    // The ordered object appends each new key at its end, so the order of calls in fields is the
    // order in the output.
    fields(in, [&](std::string_view key, const auto& member) { out[std::string(key)] = encode(member); });
    return out;
  }
}

// nlohmann prefixes its messages with "[json.exception.kind.id] ".
std::string jsonMessage(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    if (size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Reads errno, so it has to be called right after the failed call, before a close or another call
// can change the value. A missing file gives a text like "open solvane.json: No such file or
// directory".
std::string systemError(const char* op, const std::string& path) {
  return Sprintf("%s %s: %s", op, path, std::strerror(errno));
}

// Reads the whole file; on failure returns false with the system error in err.
bool readFile(const std::string& path, std::string& content, std::string& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = systemError("open", path);
    return false;
  }
  char buf[65536];
  for (;;) {
    // One read may return less than the buffer holds, so only a result of 0 counts as the end of
    // the file. A read interrupted by a signal is tried again.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // The message is built before close, which could overwrite errno.
      err = systemError("read", path);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Returns an empty string on success and the system error otherwise. The permission bits apply
// only when the call creates the file, and the process umask narrows them.
std::string writeFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open", path);
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = systemError("write", path);
      ::close(fd);
      return err;
    }
    // A write may accept only part of the data; dropping the accepted bytes makes the next round
    // continue after them.
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // save.
  if (::close(fd) != 0) return systemError("close", path);
  return "";
}

// yescrypt hash of the default operator password "pumpkins".
constexpr const char* kDefaultOperHash = "$y$j9T$IhVvsdRlM9XdvpZzo64IK/$l7p1HJE2/LdmzH.JAtG2AVBoyLK0Q0yEXFqKWXH2cb4";
// Used twice by DefaultConfig, as the server description and as the second MOTD line.
constexpr const char* kDescription = "Solvane - a modern IRC server for real clients";

}  // namespace

ConfigResult LoadConfig(const std::string& path) {
  std::string content, err;
  if (!readFile(path, content, err)) {
    ConfigResult result;
    result.error = Sprintf("failed to read config file: %v", Error{err});
    // Set only when the file could not be read, so a caller can tell that from a file whose
    // content was rejected; both cases leave error filled and config null.
    result.readFailed = true;
    return result;
  }
  return ParseConfig(content);
}

// Decodes into a fresh Config, not into DefaultConfig's values, so a setting missing from the text
// does not pick up the default given there. Empty text is a parse error, while a document of just
// null succeeds with an untouched record.
ConfigResult ParseConfig(std::string_view text) {
  ConfigResult result;
  auto config = std::make_shared<Config>();
  try {
    decode(Json::parse(text), *config, "");
  } catch (const nlohmann::json::exception& e) {
    result.error = Sprintf("failed to parse config file: %v", Error{jsonMessage(e)});
    return result;
  } catch (const DecodeError& e) {
    result.error = Sprintf("failed to parse config file: %v", Error{e.what()});
    return result;
  }
  // The record is handed over only after the whole document has decoded, so a failure halfway
  // never exposes a partly filled one.
  result.config = std::move(config);
  return result;
}

std::shared_ptr<Config> DefaultConfig() {
  auto c = std::make_shared<Config>();
  // Designated initializers must follow the order in which the struct declares its members, so a
  // new one has to be placed accordingly.
  c->Server = {.Name = "Solvane",
               .Network = "Veldara",
               .Description = kDescription,
               .Version = "1.0.0",
               .AdminInfo = "admin@solvane.local",
               .Listen = {.Host = "localhost", .Port = 6667, .SSLPort = 6697, .EnableSSL = false},
               .SSL = {.CertFile = "server.crt", .KeyFile = "server.key", .RequireSSL = false}};
  // sendWelcome announces three of these to clients: the values here appear as MAXCHANNELS=100
  // NICKLEN=30 TOPICLEN=307.
  c->Limits = {.MaxClients = 1000,
               .MaxChannels = 100,
               .MaxChannelUsers = 500,
               .MaxNickLength = 30,
               .MaxChannelLength = 50,
               .MaxTopicLength = 307,
               .MaxKickLength = 307,
               .MaxAwayLength = 307,
               .PingTimeout = 300,
               .RegistrationTimeout = 60,
               .FloodLines = 20,
               .FloodSeconds = 10};
  c->Features = {.EnableOper = true,
                 .EnableServices = false,
                 .EnableModes = true,
                 .EnableCTCP = true,
                 .EnableDCC = false,
                 .CaseMapping = "rfc1459"};
  c->Channels = {.DefaultModes = "+nt",
                 .AutoJoin = std::vector<std::string>{"#general"},
                 .AdminChannels = std::vector<std::string>{"#admin"},
                 .FounderMode = "o",
                 .AllowedModes = {.Voice = true, .Halfop = true, .Operator = true, .Admin = true, .Owner = true},
                 .Modes = {.BanListSize = 100, .ExceptListSize = 100, .InviteListSize = 100}};
  c->Opers = std::vector<OperEntry>{{.Name = "admin",
                                     .Password = kDefaultOperHash,
                                     .Host = "*@localhost",
                                     .Class = "admin",
                                     .Flags = std::vector<std::string>{"global_kill", "remote", "connect", "squit"}}};
  // sendWelcome sends each entry as one MOTD line; with an empty list it sends ERR_NOMOTD instead.
  c->MOTD = std::vector<std::string>{"Welcome to Solvane!", kDescription, "Enjoy your stay on Veldara!"};
  // Written out as "sasl": {"accounts": null}, so the key to fill is there.
  c->SASL = SASLConfig{};
  c->Logging = {.Level = "info", .File = "solvane.log", .MaxSize = 100, .MaxBackups = 3, .MaxAge = 28};
  return c;
}

// Indents by two spaces. The library's dump throws when a string is not valid UTF-8; SaveConfig
// catches that, while a direct caller has to handle it.
std::string ConfigText(const Config& config) { return encode(config).dump(2); }

// The text is complete before the file is opened, so a record that cannot be encoded leaves the
// existing file as it was. An empty return value means success.
std::string SaveConfig(const Config& config, const std::string& path) {
  std::string text;
  try {
    text = ConfigText(config);
  } catch (const nlohmann::json::exception& e) {
    return Sprintf("failed to marshal config: %v", Error{jsonMessage(e)});
  }
  std::string err = writeFile(path, text);
  if (!err.empty()) return Sprintf("failed to write config file: %v", Error{err});
  return "";
}

}  // namespace solvane
