/*
 * Turns an operator-classes JSON file into a shared, read-only OperConfig and answers permission
 * and rank-name queries against it. A load passes through three layers: loadFile reads and
 * decodes, CachedOperConfig reuses that result while the file's stamp stays the same, and
 * LoggedOperConfig reports new failures. The cache and the failure log are process-wide, each
 * behind its own mutex, and the file is read and parsed with neither held. The queries work on a
 * config the caller already holds, so their answers reflect that snapshot and not a later version
 * of the file.
 */
#include "oper_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "util/format.h"
#include "util/json_decode.h"
#include "util/log.h"

namespace solvane {

using json::Json;
using json::JsonObject;
using json::JsonPath;

// Record decoders, found by the generic decoder through argument-dependent
// lookup (hence in this namespace, with internal linkage).

static void DecodeJson(const Json& v, OperClass& out, const JsonPath& path) {
  JsonObject f(v, path);
  f.Field("name", out.Name);
  f.Field("rank", out.Rank);
  f.Field("description", out.Description);
  f.Field("permissions", out.Permissions);
  f.Field("inherits", out.Inherits);
  f.Field("color", out.Color);
  f.Field("symbol", out.Symbol);
}

static void DecodeJson(const Json& v, Oper& out, const JsonPath& path) {
  JsonObject f(v, path);
  f.Field("name", out.Name);
  f.Field("password", out.Password);
  f.Field("host", out.Host);
  f.Field("class", out.Class);
  f.Field("flags", out.Flags);
  f.Field("max_clients", out.MaxClients);
  f.Field("expires", out.Expires);
  f.Field("contact", out.Contact);
  f.Field("last_seen", out.LastSeen);
}

static void DecodeJson(const Json& v, RankNames& out, const JsonPath& path) {
  JsonObject f(v, path);
  f.Field("rank_1", out.Rank1);
  f.Field("rank_2", out.Rank2);
  f.Field("rank_3", out.Rank3);
  f.Field("rank_4", out.Rank4);
  f.Field("rank_5", out.Rank5);
  f.Field("custom_ranks", out.CustomRanks);
}

static void DecodeJson(const Json& v, OperSettings& out, const JsonPath& path) {
  JsonObject f(v, path);
  f.Field("require_ssl", out.RequireSSL);
  f.Field("max_failed_attempts", out.MaxFailedAttempts);
  // The JSON key carries the unit that the field name drops: minutes here, days for
  // auto_expire_inactive_days.
  f.Field("lockout_duration_minutes", out.LockoutDuration);
  f.Field("allowed_commands", out.AllowedCommands);
  f.Field("log_oper_actions", out.LogOperActions);
  f.Field("notify_on_oper_up", out.NotifyOnOperUp);
  f.Field("auto_expire_inactive_days", out.AutoExpireInactive);
  f.Field("require_two_factor", out.RequireTwoFactor);
}

static void DecodeJson(const Json& v, OperConfig& out, const JsonPath& path) {
  JsonObject f(v, path);
  f.Field("classes", out.Classes);
  f.Field("opers", out.Opers);
  f.Field("rank_names", out.RankNames);
  f.Field("settings", out.Settings);
}

namespace {

// What identifies one version of a file for the cache.
struct FileStamp {
  int64_t mtimeNs = 0;
  int64_t size = 0;
  // Inode and device tell a file renamed into place from the one it replaced, even when time and
  // size agree.
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
  return FileStamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_dev)};
}

// Wall-clock time, because the result is compared with a file's modification time; a steady clock
// counts from an unrelated start.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A file changed this recently may be changed again within the same
// timestamp tick and keep its stamp, so its parse is not cached.
constexpr int64_t kSettleNs = 2'000'000'000;

std::string osError(const char* op, const std::string& path, int err) {
  std::string text = std::generic_category().message(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return Sprintf("%s %s: %s", op, path, text);
}

// After loadFile, config is null exactly when error is non-empty.
struct Loaded {
  std::shared_ptr<const OperConfig> config;
  std::string error;
  FileStamp stamp;
  bool cacheable = false;  // the result belongs to stamp
};

// A parse failure still returns with stamp and cacheable filled in, so a broken file can be cached
// like a good one. A failed open or read leaves cacheable false and is tried again at the next
// call.
Loaded loadFile(const std::string& path) {
  Loaded out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = Sprintf("failed to read oper config file: %s", osError("open", path, errno));
    return out;
  }
  // Taken before the first fstat and read, so that a slow read does not make the file look older
  // than it was when reading began.
  int64_t started = nowNs();
  struct stat before {};
  bool statted = ::fstat(fd, &before) == 0;
  std::string text;
  // The size is only a hint for the allocation. The loop reads until end of file, so a file that
  // grows or reports size 0 is still read in full.
  if (statted && before.st_size > 0) text.reserve(static_cast<size_t>(before.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // The message is built before close, which may overwrite errno. EINTR matches no branch here
      // and simply repeats the read.
      out.error = Sprintf("failed to read oper config file: %s", osError("read", path, errno));
      ::close(fd);
      return out;
    }
  }
  struct stat after {};
  if (statted && ::fstat(fd, &after) == 0) {
    out.stamp = stampOf(before);
    // Two conditions: the stamp did not move during the read, and the file had settled by then.
    // Modified at 10.0 s and opened at 11.5 s, it is 1.5 s old and not cached; opened at 12.1 s,
    // it is. A modification time in the future gives a negative age and is not cached either.
    out.cacheable = out.stamp == stampOf(after) && started - out.stamp.mtimeNs > kSettleNs;
  }
  ::close(fd);

  auto config = std::make_shared<OperConfig>();
  std::string err = DecodeOperConfig(text, *config);
  if (!err.empty()) {
    out.error = Sprintf("failed to parse oper config file: %s", err);
    return out;
  }
  out.config = std::move(config);
  return out;
}

std::shared_ptr<const OperConfig> unpack(Loaded&& loaded, std::string* error) {
  // Assigned on success too, which clears an older message in the caller's string.
  if (error) *error = std::move(loaded.error);
  return std::move(loaded.config);
}

struct Cache {
  std::mutex mu;
  // Keyed by the path as written, so two spellings of one file get separate entries. Each path
  // keeps its latest cached version only.
  std::unordered_map<std::string, Loaded> entries;  // all cacheable
};

Cache& cache() {
  static Cache c;
  return c;
}

// The first of several entries with the same name wins. The pointer refers into config.Opers and
// is valid only as long as that vector is unchanged.
const Oper* findOper(const OperConfig& config, std::string_view name) {
  auto it = std::find_if(config.Opers.begin(), config.Opers.end(),
                         [&](const Oper& o) { return o.Name == name; });
  return it == config.Opers.end() ? nullptr : &*it;
}

const OperClass* findClass(const OperConfig& config, std::string_view name) {
  auto it = std::find_if(config.Classes.begin(), config.Classes.end(),
                         [&](const OperClass& c) { return c.Name == name; });
  return it == config.Classes.end() ? nullptr : &*it;
}

// Visits each permission list a login draws on (the class, the class it
// inherits, the entry's own flags when given) until visit returns true.
template <typename Visit>
bool anyPermissionList(const OperConfig& config, std::string_view className,
                       const std::vector<std::string>* flags, Visit visit) {
  if (const OperClass* cls = findClass(config, className)) {
    if (visit(cls->Permissions)) return true;
    // The parent's own Inherits is not followed: if A inherits B and B inherits C, A draws on A
    // and B. A class that names itself, or a cycle, therefore ends after one step.
    if (!cls->Inherits.empty()) {
      const OperClass* parent = findClass(config, cls->Inherits);
      if (parent && visit(parent->Permissions)) return true;
    }
  }
  return flags && visit(*flags);
}

// The returned function keeps a view, so the permission text must outlive it. "*" counts only as a
// whole name; an entry such as "kick*" is compared literally.
auto grants(std::string_view permission) {
  return [permission](const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name == permission || name == "*"; });
  };
}

// The last failure logged for each path, so that a broken file is logged
// once for each version of it (or its absence), not at every use.
struct FailureLog {
  std::mutex mu;
  std::unordered_map<std::string, std::pair<FileStamp, std::string>> logged;
  // True while logged has entries. It is written only under mu and read without it, which spares
  // successful lookups the mutex.
  std::atomic<bool> any{false};
};

FailureLog& failureLog() {
  static FailureLog f;
  return f;
}

}  // namespace

std::string DecodeOperConfig(std::string_view text, OperConfig& out) { return json::DecodeJsonText(text, out); }

std::shared_ptr<const OperConfig> LoadOperConfig(const std::string& path, std::string* error) {
  return unpack(loadFile(path), error);
}

std::shared_ptr<const OperConfig> CachedOperConfig(const std::string& path, std::string* error) {
  struct stat st {};
  // Without a stamp there is nothing to compare, so the plain load runs and reports the reason
  // from its own open.
  if (::stat(path.c_str(), &st) != 0) return LoadOperConfig(path, error);
  FileStamp stamp = stampOf(st);
  Cache& c = cache();
  {
    std::lock_guard lock(c.mu);
    auto it = c.entries.find(path);
    if (it != c.entries.end() && it->second.stamp == stamp) {
      if (error) *error = it->second.error;
      return it->second.config;
    }
  }
  // Parsing happens outside the lock: threads that miss together each parse the file, and the last
  // to finish leaves its entry.
  Loaded loaded = loadFile(path);
  if (loaded.cacheable) {
    std::lock_guard lock(c.mu);
    // Stored by copy, since unpack moves out of loaded below. The entry carries the stamp loadFile
    // took from the open file, not the one from stat above, so a file replaced in between is filed
    // under what was really read.
    c.entries[path] = loaded;
  }
  return unpack(std::move(loaded), error);
}

std::shared_ptr<const OperConfig> LoggedOperConfig(const std::string& path) {
  std::string error;
  auto config = CachedOperConfig(path, &error);
  FailureLog& f = failureLog();
  if (config) {
    if (f.any.load(std::memory_order_acquire)) {
      std::lock_guard lock(f.mu);
      // Forgetting the path lets the same failure be logged again if it returns after a good load.
      f.logged.erase(path);
      f.any.store(!f.logged.empty(), std::memory_order_release);
    }
    return config;
  }
  struct stat st {};
  FileStamp stamp = ::stat(path.c_str(), &st) == 0 ? stampOf(st) : FileStamp{};
  bool fresh;
  {
    std::lock_guard lock(f.mu);
    auto [it, inserted] = f.logged.try_emplace(path, stamp, error);
    // A change of either stamp or message counts as new. A broken file is logged once, stays
    // silent while unchanged, and is logged again after an edit that leaves it broken or after its
    // removal, which has the all-zero stamp.
    fresh = inserted || it->second != std::pair{stamp, error};
    it->second = {stamp, error};
    f.any.store(true, std::memory_order_release);
  }
  if (fresh) Logf("Operator classes file unusable, no operator permissions granted: %v", Error{error});
  return nullptr;
}

std::vector<std::string> GetOperPermissions(const OperConfig& config, std::string_view operName) {
  const Oper* oper = findOper(config, operName);
  if (!oper) return {};
  if (!findClass(config, oper->Class)) return oper->Flags;
  std::vector<std::string> out;
  // The views point into config's strings, not into out, whose strings move when the vector grows.
  std::unordered_set<std::string_view> seen;
  // The visitor returns false so that no list is skipped. Class {a, b}, parent {b, c} and flags
  // {a, d} give a, b, c, d.
  anyPermissionList(config, oper->Class, &oper->Flags, [&](const std::vector<std::string>& names) {
    for (const auto& name : names)
      if (seen.insert(name).second) out.push_back(name);
    return false;
  });
  return out;
}

bool HasPermission(const OperConfig& config, std::string_view operName,
                   std::string_view permission) {
  const Oper* oper = findOper(config, operName);
  return oper && anyPermissionList(config, oper->Class, &oper->Flags, grants(permission));
}

bool ClassHasPermission(const OperConfig& config, std::string_view className,
                        std::string_view permission) {
  return anyPermissionList(config, className, nullptr, grants(permission));
}

std::string GetRankName(const OperConfig& config, int64_t rank) {
  static const char* const kBuiltIn[] = {"Helper", "Moderator", "Operator", "Administrator",
                                         "Owner"};
  const RankNames& names = config.RankNames;
  const std::string* configured[] = {&names.Rank1, &names.Rank2, &names.Rank3, &names.Rank4,
                                     &names.Rank5};
  if (rank >= 1 && rank <= 5) {
    const std::string& name = *configured[rank - 1];
    return name.empty() ? kBuiltIn[rank - 1] : name;
  }
  // Reached only for ranks outside 1 to 5, so a custom name cannot replace a built-in one. The map
  // is ordered by name: with Alpha and Beta both at 9, rank 9 is "Alpha". An unmatched 42 becomes
  // "Rank 42".
  for (const auto& [name, value] : config.RankNames.CustomRanks)
    if (value == rank) return name;
  return Sprintf("Rank %d", rank);
}

}  // namespace solvane
