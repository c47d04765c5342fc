#pragma once
// The configuration file in memory. Members mirror the JSON groups in file
// order; SaveConfig writes them in this order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

// A JSON list that remembers whether it was ever filled: absent lists are
// written back as null, empty ones as [].
template <typename T>
using List = std::optional<std::vector<T>>;

template <typename T>
const std::vector<T>& Items(const List<T>& list) {
  static const std::vector<T> empty;
  return list ? *list : empty;
}

struct ListenConfig {
  std::string Host;
  int64_t Port = 0;
  int64_t SSLPort = 0;
  bool EnableSSL = false;
  bool operator==(const ListenConfig&) const = default;
};

struct SSLConfig {
  std::string CertFile;
  std::string KeyFile;
  bool RequireSSL = false;
  bool operator==(const SSLConfig&) const = default;
};

struct ServerConfig {
  std::string Name;
  std::string Network;
  std::string Description;
  std::string Version;
  std::string AdminInfo;
  ListenConfig Listen;
  SSLConfig SSL;
  bool operator==(const ServerConfig&) const = default;
};

struct LimitsConfig {
  int64_t MaxClients = 0;
  int64_t MaxChannels = 0;
  int64_t MaxChannelUsers = 0;
  int64_t MaxNickLength = 0;
  int64_t MaxChannelLength = 0;
  int64_t MaxTopicLength = 0;
  int64_t MaxKickLength = 0;
  int64_t MaxAwayLength = 0;
  int64_t PingTimeout = 0;
  int64_t RegistrationTimeout = 0;
  int64_t FloodLines = 0;
  int64_t FloodSeconds = 0;
  bool operator==(const LimitsConfig&) const = default;
};

struct FeaturesConfig {
  bool EnableOper = false;
  bool EnableServices = false;
  bool EnableModes = false;
  bool EnableCTCP = false;
  bool EnableDCC = false;
  std::string CaseMapping;
  bool operator==(const FeaturesConfig&) const = default;
};

struct NickChangeNotificationConfig {
  bool ShowToEveryone = false;
  bool ShowToOpers = false;
  bool ShowToSelf = false;
  bool operator==(const NickChangeNotificationConfig&) const = default;
};

struct PrivacyConfig {
  bool HideHostsFromUsers = false;
  bool OperBypassHostHide = false;
  std::string MaskedHostSuffix;
  bool operator==(const PrivacyConfig&) const = default;
};

// Who may see one WHOIS item.
struct VisibilityBlock {
  bool ToEveryone = false;
  bool ToOpers = false;
  bool ToSelf = false;
  bool operator==(const VisibilityBlock&) const = default;
};

struct ChannelVisibilityBlock {
  bool ToEveryone = false;
  bool ToOpers = false;
  bool ToSelf = false;
  bool HideSecret = false;
  bool HidePrivate = false;
  bool ShowMembership = false;
  bool operator==(const ChannelVisibilityBlock&) const = default;
};

struct CustomField {
  std::string Name;
  bool ToEveryone = false;
  bool ToOpers = false;
  bool ToSelf = false;
  std::string Format;
  std::string Description;
  bool operator==(const CustomField&) const = default;
};

struct WhoisFeaturesConfig {
  VisibilityBlock ShowUserModes;
  VisibilityBlock ShowSSLStatus;
  VisibilityBlock ShowIdleTime;
  VisibilityBlock ShowSignonTime;
  VisibilityBlock ShowRealHost;
  ChannelVisibilityBlock ShowChannels;
  VisibilityBlock ShowOperClass;
  VisibilityBlock ShowClientInfo;
  VisibilityBlock ShowAccountName;
  bool ShowActivityStats = false;
  bool ShowGitHubIntegration = false;
  bool ShowGeolocation = false;
  bool ShowPerformanceStats = false;
  bool ShowDeviceInfo = false;
  bool ShowSocialGraph = false;
  bool ShowSecurityScore = false;
  List<CustomField> CustomFields;
  bool operator==(const WhoisFeaturesConfig&) const = default;
};

struct AllowedModesConfig {
  bool Voice = false;
  bool Halfop = false;
  bool Operator = false;
  bool Admin = false;
  bool Owner = false;
  bool operator==(const AllowedModesConfig&) const = default;
};

struct ChannelModesConfig {
  int64_t BanListSize = 0;
  int64_t ExceptListSize = 0;
  int64_t InviteListSize = 0;
  bool operator==(const ChannelModesConfig&) const = default;
};

struct ChannelsConfig {
  std::string DefaultModes;
  List<std::string> AutoJoin;
  List<std::string> AdminChannels;
  std::string FounderMode;
  AllowedModesConfig AllowedModes;
  ChannelModesConfig Modes;
  bool operator==(const ChannelsConfig&) const = default;
};

struct OperEntry {
  std::string Name;
  std::string Password;
  std::string Host;
  std::string Class;
  List<std::string> Flags;
  bool operator==(const OperEntry&) const = default;
};

struct OperConfigRef {
  std::string ConfigFile;
  bool Enable = false;
  bool operator==(const OperConfigRef&) const = default;
};

struct LinkEntry {
  std::string Name;
  std::string Host;
  int64_t Port = 0;
  std::string Password;
  bool AutoConnect = false;
  bool Hub = false;
  std::string Description;
  bool operator==(const LinkEntry&) const = default;
};

struct LinkingConfig {
  bool Enable = false;
  int64_t ServerPort = 0;
  std::string Password;
  bool Hub = false;
  bool AutoConnect = false;
  List<LinkEntry> Links;
  bool operator==(const LinkingConfig&) const = default;
};

struct LoggingConfig {
  std::string Level;
  std::string File;
  int64_t MaxSize = 0;
  int64_t MaxBackups = 0;
  int64_t MaxAge = 0;
  bool operator==(const LoggingConfig&) const = default;
};

struct SASLAccount {
  std::string Name;
  std::string Password;
  bool operator==(const SASLAccount&) const = default;
};

struct SASLConfig {
  List<SASLAccount> Accounts;
  bool operator==(const SASLConfig&) const = default;
};

struct Config {
  ServerConfig Server;
  LimitsConfig Limits;
  FeaturesConfig Features;
  NickChangeNotificationConfig NickChangeNotification;
  PrivacyConfig Privacy;
  WhoisFeaturesConfig WhoisFeatures;
  ChannelsConfig Channels;
  List<OperEntry> Opers;
  OperConfigRef OperConfig;
  List<std::string> MOTD;
  LinkingConfig Linking;
  LoggingConfig Logging;
  // The group is absent (null) unless a file sets it.
  std::optional<SASLConfig> SASL;

  // Checks the record, fills some missing values in place; returns the
  // first problem's message, or nullopt when the record is valid.
  std::optional<std::string> Validate();
  bool operator==(const Config&) const = default;
};

// nullopt-or-message results: the message is the error text.
struct ConfigResult {
  std::shared_ptr<Config> config;
  std::string error;  // empty on success
  bool readFailed = false;  // the file could not be read (vs. parsed)
};

ConfigResult LoadConfig(const std::string& path);
// LoadConfig's decoding of the file's text.
ConfigResult ParseConfig(std::string_view text);
std::shared_ptr<Config> DefaultConfig();
// Returns an error message, or empty on success.
std::string SaveConfig(const Config& config, const std::string& path);
// The JSON text SaveConfig writes; throws nlohmann::json::exception when a
// string is not valid UTF-8.
std::string ConfigText(const Config& config);
// The limits applied at start-up and on every reload, after a successful
// Validate.
void ApplyStartupLimits(Config& config);

}  // namespace solvane
