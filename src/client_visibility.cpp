// What one user may learn about another, and what operator modes allow.
#include "client.h"
#include "config.h"
#include "host_mask.h"
#include "oper_config.h"
#include "server.h"

namespace solvane {

std::string Client::HostForUser(const Client* viewer) const {
  auto cfg = GetConfig();
  std::string nick, host;
  {
    std::shared_lock lock(mu_);
    nick = nick_;
    host = host_;
  }
  if (!cfg->Privacy.HideHostsFromUsers) return host;
  if (viewer) {
    // The viewer's lock is taken only after the target's was released.
    if (cfg->Privacy.OperBypassHostHide && viewer->IsOper()) return host;
    if (viewer == this || viewer->Nick() == nick) return host;
  }
  return MaskedHost(*cfg, nick);
}

namespace {

const VisibilityBlock* whoisBlock(const WhoisFeaturesConfig& w, std::string_view kind) {
  if (kind == "user_modes") return &w.ShowUserModes;
  if (kind == "ssl_status") return &w.ShowSSLStatus;
  if (kind == "idle_time") return &w.ShowIdleTime;
  if (kind == "signon_time") return &w.ShowSignonTime;
  if (kind == "real_host") return &w.ShowRealHost;
  if (kind == "oper_class") return &w.ShowOperClass;
  if (kind == "client_info") return &w.ShowClientInfo;
  if (kind == "account_name") return &w.ShowAccountName;
  return nullptr;
}

template <typename Block>
bool allowedBy(const Block& b, const Client& viewer, const Client& target) {
  if (b.ToEveryone) return true;
  if (b.ToOpers && viewer.IsOper()) return true;
  return b.ToSelf && (&viewer == &target || viewer.Nick() == target.Nick());
}

}  // namespace

bool Client::canSeeWhoisInfo(const Client& target, std::string_view kind) const {
  auto cfg = GetConfig();
  const VisibilityBlock* block = whoisBlock(cfg->WhoisFeatures, kind);
  return block && allowedBy(*block, *this, target);
}

bool Client::canSeeChannels(const Client& target) const {
  auto cfg = GetConfig();
  return allowedBy(cfg->WhoisFeatures.ShowChannels, *this, target);
}

bool Client::IsVisibleTo(const Client* viewer) const {
  if (!HasMode('S')) return true;  // cheap test first: no file read
  if (viewer && (viewer == this || viewer->IsOper())) return true;
  return !HasStealthMode();
}

std::shared_ptr<const OperConfig> Client::operClassesFile() const {
  auto cfg = GetConfig();
  if (!cfg->OperConfig.Enable) return nullptr;
  return LoggedOperConfig(cfg->OperConfig.ConfigFile);
}

// The rights of the entry OPER matched: a file entry's own permissions, or
// for an entry of the main configuration those of its class in the file.
// Without the classes file every operator holds every permission; with a
// file that cannot be used, none.
bool Client::HasOperPermission(std::string_view permission) const {
  if (!IsOper()) return false;
  auto cfg = GetConfig();
  if (!cfg->OperConfig.Enable) return true;
  auto file = LoggedOperConfig(cfg->OperConfig.ConfigFile);
  if (!file) return false;
  OperLogin login = GetOperLogin();
  return login.fromClassesFile ? HasPermission(*file, login.name, permission)
                               : ClassHasPermission(*file, login.operClass, permission);
}

bool Client::HasGodMode() const { return HasMode('G') && HasOperPermission("god_mode"); }

bool Client::HasStealthMode() const { return HasMode('S') && HasOperPermission("stealth_mode"); }

std::string Client::GetOperSymbol() const {
  if (!IsOper()) return "";
  auto file = operClassesFile();
  if (!file) return "*";
  std::string cls = OperClass();
  for (const auto& c : file->Classes)
    if (c.Name == cls) return c.Symbol;
  return "*";
}

}  // namespace solvane
