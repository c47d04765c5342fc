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
  std::string_view name = w[1], password = w[2];
  const std::string& address = RemoteAddress();
  std::optional<std::string> operClass;
  bool fromClassesFile = false;

  // Only the first file entry with the name counts; a miss there still
  // leaves the main configuration.
  auto file = operClassesFile();
  if (file) {
    for (const auto& o : file->Opers) {
      if (o.Name != name) continue;
      if (admits(o.Host, o.Password, password, address)) {
        operClass = o.Class;
        fromClassesFile = true;
      }
      break;
    }
  }
  if (!operClass) {
    for (const auto& o : Items(cfg->Opers)) {
      if (o.Name == name && admits(o.Host, o.Password, password, address)) {
        operClass = o.Class;
        break;
      }
    }
  }
  if (!operClass) {
    SendNumeric(ERR_PASSWDMISMATCH, ":Password incorrect");
    return;
  }

  // The entry first: the flag must never pair with a previous login's rights.
  SetOperLogin({std::string(name), *operClass, fromClassesFile});
  SetOper(true);
  for (int m : {'o', 's', 'w'}) SetMode(m, true);
  for (int s : {'c', 'o', 's'}) SetSnomask(s, true);
  std::string suffix;
  if (file) {
    for (const auto& c : file->Classes) {
      if (c.Name == *operClass) {
        suffix = Sprintf(" (%s)", c.Description);
        break;
      }
    }
  }
  SendNumeric(RPL_YOUREOPER, ":You are now an IRC operator" + suffix);
  sendSnomaskReply(*this);
  std::string nick = Nick();
  SendMessage(Sprintf(":%s MODE %s :+osw", nick, nick));
  server_->sendSnomask('o', Sprintf("%s%s (%s@%s) is now an IRC operator%s", GetOperSymbol(), nick, User(),
                                    Host(), suffix));
}

}  // namespace solvane
