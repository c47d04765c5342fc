// SILENCE and MONITOR: the two per-user lists and their commands.
#include "channel.h"
#include "client.h"
#include "config.h"
#include "numerics.h"
#include "replies.h"
#include "server.h"
#include "util/unicode.h"
#include "util/wildcard.h"

namespace solvane {
namespace {

constexpr size_t kMaxSilence = 32;
// sendWelcome in registration.cpp announces this limit to clients as MONITOR=100 in literal text,
// so the two have to change together.
constexpr size_t kMaxMonitor = 100;
constexpr size_t kMonitorListGroup = 10;

// Joins items[from] up to but not including items[to]. The indexes are not checked, so the caller
// keeps to within items.size(); equal bounds give an empty string.
std::string joinCommas(const std::vector<std::string>& items, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(',');
    out.append(items[i]);
  }
  return out;
}

}  // namespace

bool Client::isSilencing(std::string_view mask) const {
  // Matched in place under the read lock: no copy of the list, and an empty
  // list costs one uncontended shared lock.
  std::shared_lock lock(mu_);
  if (!rare_) return false;
  for (const auto& entry : rare_->silence)
    if (matchWildcard(entry, mask)) return true;
  return false;
}

// Returns a copy taken under the shared lock, so handleMonitor can walk it and send replies
// without holding mu_. A null rare_ counts as an empty list.
std::vector<std::string> Client::monitorEntries() const {
  std::shared_lock lock(mu_);
  return rare_ ? rare_->monitor : std::vector<std::string>();
}

// SILENCE [[-]<mask>]
void Client::handleSilence(const Words& w) {
  if (w.size() < 2) {
    // The list is copied in the inner scope and the replies go out after the lock is released. An
    // empty list still gets its end line.
    std::vector<std::string> entries;
    {
      std::shared_lock lock(mu_);
      if (rare_) entries = rare_->silence;
    }
    for (const auto& e : entries) SendNumeric(RPL_SILELIST, e);
    SendNumeric(RPL_ENDOFSILELIST, ":End of Silence list");
    return;
  }
  auto cfg = GetConfig();
  std::string_view arg = w[1];
  if (arg.front() == '-') {
    std::string_view mask = arg.substr(1);
    bool removed = false;
    {
      std::unique_lock lock(mu_);
      if (rare_) {
        auto& silence = rare_->silence;
        // The mask is compared as plain text, with no wildcard matching or case folding, so it has
        // to be given exactly as it was added.
        auto it = std::find(silence.begin(), silence.end(), mask);
        if (it != silence.end()) {
          silence.erase(it);
          removed = true;
        }
      }
    }
    if (removed) SendMessage(Sprintf(":%s NOTICE %s :Removed %s from silence list", cfg->Server.Name, Nick(), mask));
    return;
  }
  // Every direct message to this client is matched against the list, so an
  // entry is bounded like a ban mask; a longer one is ignored.
  if (arg.size() > kMaxMaskLength) return;
  // The size test and the append share one exclusive lock; apart, two additions could both pass at
  // 31 entries and leave 33. The flag carries the outcome out of the scope, so the reply is sent
  // unlocked.
  bool full;
  {
    std::unique_lock lock(mu_);
    auto& silence = rareLocked().silence;
    full = silence.size() >= kMaxSilence;
    if (!full) silence.emplace_back(arg);
  }
  if (full) {
    SendNumeric(ERR_SILELISTFULL, ":Your silence list is full");
    return;
  }
  SendMessage(Sprintf(":%s NOTICE %s :Added %s to silence list", cfg->Server.Name, Nick(), arg));
}

// MONITOR <+|-> <nick>{,<nick>} | MONITOR <C|L|S>
void Client::handleMonitor(const Words& w) {
  std::string sub = ToUpper(w[1]);
  // A longer word is dropped without a reply, so "+nick" written without a space adds nothing.
  // Lower-case letters work, as the word is upper-cased first.
  if (sub.size() != 1) return;
  auto self = shared_from_this();
  // Sends 730 with the online nicks and then 731 with the offline ones,
  // each only when it has any.
  auto reportPresence = [this](const std::vector<std::string>& nicks) {
    std::vector<std::string> online, offline;
    for (const auto& n : nicks) (GetRegistry().IsNickInUse(n) ? online : offline).push_back(n);
    if (!online.empty()) SendNumericList(*this, RPL_MONONLINE, "", online, ',');
    if (!offline.empty()) SendNumericList(*this, RPL_MONOFFLINE, "", offline, ',');
  };
  switch (sub[0]) {
    case '+': {
      if (w.size() < 3) return;
      std::vector<std::string> added;
      for (auto target : SplitList(w[2], ',')) {
        if (target.empty()) continue;  // "a,,b" names no empty nick
        // The lock is taken anew for each nick and released before the registry call and the
        // numeric.
        bool full;
        {
          std::unique_lock lock(mu_);
          auto& monitor = rareLocked().monitor;
          full = monitor.size() >= kMaxMonitor;
          if (!full) monitor.emplace_back(target);
        }
        // Only the first nick that does not fit is named, and the loop stops there. With 99
        // entries stored, "a,b,c" adds a, refuses b and leaves c unread; a is still reported
        // below.
        if (full) {
          SendNumericf(ERR_MONLISTFULL, "%d %s :Monitor list is full", kMaxMonitor, target);
          break;
        }
        GetRegistry().addMonitor(self, target);
        added.emplace_back(target);
      }
      reportPresence(added);
      return;
    }
    case '-': {
      if (w.size() < 3) return;
      for (auto target : SplitList(w[2], ',')) {
        if (target.empty()) continue;
        // Entries keep the spelling they were added with, so both sides are folded: "ALICE"
        // removes "alice".
        std::string key = FoldCase(target);
        bool removed = false;
        {
          std::unique_lock lock(mu_);
          if (rare_) {
            auto& monitor = rare_->monitor;
            auto it = std::find_if(monitor.begin(), monitor.end(),
                                   [&](const std::string& e) { return FoldCase(e) == key; });
            if (it != monitor.end()) {
              monitor.erase(it);
              removed = true;
            }
          }
        }
        if (removed) GetRegistry().removeMonitor(*this, target);
      }
      return;
    }
    case 'C': {
      // The swap empties the list and takes its nicks in one step, so the registry is then given
      // exactly the entries removed here.
      std::vector<std::string> old;
      {
        std::unique_lock lock(mu_);
        if (rare_) old.swap(rare_->monitor);
      }
      GetRegistry().removeMonitors(*this, old);
      return;
    }
    case 'L': {
      auto entries = monitorEntries();
      // With 23 entries the ranges are 0 to 10, 10 to 20 and 20 to 23, the last one cut to the
      // list's size. An empty list sends only the end line.
      for (size_t i = 0; i < entries.size(); i += kMonitorListGroup)
        SendNumeric(RPL_MONLIST, ":" + joinCommas(entries, i, std::min(entries.size(), i + kMonitorListGroup)));
      SendNumeric(RPL_ENDOFMONLIST, ":End of MONITOR list");
      return;
    }
    case 'S':
      reportPresence(monitorEntries());
      return;
    default:
      return;
  }
}

}  // namespace solvane
