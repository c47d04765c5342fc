// OPER: operator login from the operator-classes file or the main
// configuration.
#include <asio/ip/address.hpp>
#include <optional>

#include "client.h"
#include "commands/oper_helpers.h"
#include "config.h"
#include "numerics.h"
#include "replies.h"
#include "oper_config.h"
#include "server.h"
#include "util/log.h"
#include "util/passwords.h"

namespace solvane {
namespace {

bool isLoopback(const std::string& address) {
  std::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().to_bytes()[0] == 127;
  return addr.to_v6() == asio::ip::address_v6::loopback();
}

// The host rule is tested first so that a refused host costs no hash.
bool admits(std::string_view host, std::string_view stored, std::string_view password,
            const std::string& address) {
  return OperHostAdmits(host, address) && VerifyPassword(stored, password);
}

}  // namespace

bool OperHostAdmits(std::string_view rule, const std::string& address) {
  if (rule == "*@*") return true;
  if (rule == "*@localhost") return isLoopback(address);
  return false;
}

namespace {

// The entry that admits the credentials: the first entry of the
// operator-classes file with the name, else the main configuration. Runs
// on a worker thread, since each stored hash takes a while to check.
std::optional<OperLogin> matchOper(const Config& cfg, const OperConfig* file, const std::string& name,
                                   std::string_view password, const std::string& address) {
  if (file) {
    // Only the first file entry with the name counts; a miss there still
    // leaves the main configuration.
    for (const auto& o : file->Opers) {
      if (o.Name != name) continue;
      if (admits(o.Host, o.Password, password, address)) return OperLogin{name, o.Class, true};
      break;
    }
  }
  for (const auto& o : Items(cfg.Opers)) {
    if (o.Name == name && admits(o.Host, o.Password, password, address)) return OperLogin{name, o.Class, false};
  }
  return std::nullopt;
}

// Failed attempts on one connection before each further one waits.
constexpr int kFreeOperFailures = 3;
// The wait doubles with each further failure up to this many times the
// first one.
constexpr int kMaxOperDelayShift = 5;

}  // namespace

// OPER <name> <password>
void Client::handleOper(const Words& w) {
  auto cfg = GetConfig();
  if (!cfg) {
    SendNumeric(ERR_NOOPERHOST, ":No O-lines for your host");
    return;
  }
  if (!cfg->Features.EnableOper) {
    SendNumeric(ERR_NOOPERHOST, ":O-lines are disabled");
    return;
  }
  auto delay = std::chrono::nanoseconds::zero();
  if (operFailures_ >= kFreeOperFailures) {
    int shift = std::min(operFailures_ - kFreeOperFailures, kMaxOperDelayShift);
    delay = server_->GetTimings().operRetryDelay * (1 << shift);
  }
  deferToWorkers(
      [self = shared_from_this(), cfg, file = operClassesFile(), name = std::string(w[1]),
       password = std::string(w[2])]() -> Continuation {
        auto login = matchOper(*cfg, file.get(), name, password, self->RemoteAddress());
        return [self, file, name, login] { self->finishOper(file, name, login); };
      },
      delay);
}

void Client::finishOper(const std::shared_ptr<const OperConfig>& file, const std::string& name,
                        const std::optional<OperLogin>& login) {
  if (!login) {
    SendNumeric(ERR_PASSWDMISMATCH, ":Password incorrect");
    ++operFailures_;
    Logf("Failed OPER attempt by %s as %s (%d on this connection)", getClientInfo(), name, operFailures_);
    GetRegistry().sendSnomask('o', Sprintf("Failed OPER attempt by %s (%s@%s) as %s", Nick(), User(), Host(), name));
    return;
  }
  operFailures_ = 0;
  // The entry first: the flag must never pair with a previous login's rights.
  SetOperLogin(*login);
  SetOper(true);
  for (int m : {'o', 's', 'w'}) SetMode(m, true);
  for (int s : {'c', 'o', 's'}) SetSnomask(s, true);
  std::string suffix;
  if (file) {
    for (const auto& c : file->Classes) {
      if (c.Name == login->operClass) {
        suffix = Sprintf(" (%s)", c.Description);
        break;
      }
    }
  }
  SendNumeric(RPL_YOUREOPER, ":You are now an IRC operator" + suffix);
  sendSnomaskReply(*this);
  std::string nick = Nick();
  SendMessage(Sprintf(":%s MODE %s :+osw", nick, nick));
  GetRegistry().sendSnomask('o', Sprintf("%s%s (%s@%s) is now an IRC operator%s", GetOperSymbol(), nick, User(),
                                    Host(), suffix));
}

}  // namespace solvane
