#pragma once
// The operator-classes file: operator classes with permissions (one class
// may add the permissions of one other), operator entries that belong to a
// class, and display names for the ranks.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

struct OperClass {
  std::string Name;  // entries name their class by it, case-sensitively
  int64_t Rank = 0;
  std::string Description;
  std::vector<std::string> Permissions;
  std::string Inherits;  // a class whose own Permissions are added
  std::string Color;
  std::string Symbol;
};

struct Oper {
  std::string Name;
  std::string Password;
  std::string Host;
  std::string Class;
  std::vector<std::string> Flags;  // extra permissions of this entry
  int64_t MaxClients = 0;
  std::string Expires;
  std::string Contact;
  std::string LastSeen;
};

// Empty Rank1..Rank5 fall back to the built-in names.
struct RankNames {
  std::string Rank1;
  std::string Rank2;
  std::string Rank3;
  std::string Rank4;
  std::string Rank5;
  std::map<std::string, int64_t> CustomRanks;  // display name -> rank
};

// Accepted in the file and read by nothing.
struct OperSettings {
  bool RequireSSL = false;
  int64_t MaxFailedAttempts = 0;
  int64_t LockoutDuration = 0;
  std::vector<std::string> AllowedCommands;
  bool LogOperActions = false;
  bool NotifyOnOperUp = false;
  int64_t AutoExpireInactive = 0;
  bool RequireTwoFactor = false;
};

struct OperConfig {
  std::vector<OperClass> Classes;
  std::vector<Oper> Opers;
  solvane::RankNames RankNames;
  OperSettings Settings;
};

// Decodes the file's text into out; returns the error message, or an empty
// string on success.
std::string DecodeOperConfig(std::string_view text, OperConfig& out);

// Reads and decodes the file; on failure returns null and sets *error (when
// given) to "failed to read oper config file: ..." or "failed to parse oper
// config file: ...".
std::shared_ptr<const OperConfig> LoadOperConfig(const std::string& path, std::string* error);

// LoadOperConfig, but an unchanged file (same path, modification time in ns,
// size, inode and device) is served from its last parse, errors included. A
// file modified in the last two seconds is parsed at every call, since it
// could change again without its stamp changing. Safe from any thread.
std::shared_ptr<const OperConfig> CachedOperConfig(const std::string& path, std::string* error);

// CachedOperConfig for the server's own use. A failure is logged ("Operator
// classes file unusable, no operator permissions granted: %v") once for each
// version of the file, or its absence, rather than at every use.
std::shared_ptr<const OperConfig> LoggedOperConfig(const std::string& path);

// The permissions of the entry named exactly operName: its class's, the
// inherited class's (one level only) and its own flags, each once; only the
// flags, as written, when the class does not exist; none for no entry.
std::vector<std::string> GetOperPermissions(const OperConfig& config, std::string_view operName);

// Whether GetOperPermissions holds permission or "*". Does not allocate.
bool HasPermission(const OperConfig& config, std::string_view operName,
                   std::string_view permission);

// Whether the class named exactly className, with the class it inherits
// (one level), grants permission or "*". Does not allocate.
bool ClassHasPermission(const OperConfig& config, std::string_view className,
                        std::string_view permission);

std::string GetRankName(const OperConfig& config, int64_t rank);

}  // namespace solvane
