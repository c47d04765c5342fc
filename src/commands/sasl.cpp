// AUTHENTICATE: SASL PLAIN, before registration or once after it.
#include "client.h"
#include "config.h"
#include "numerics.h"
#include "relay.h"
#include "replies.h"
#include "server.h"
#include "util/passwords.h"
#include "util/sasl_plain.h"
#include "util/unicode.h"

namespace solvane {
namespace {

// An argument of exactly this many bytes is one chunk of a longer payload.
constexpr size_t kChunkSize = 400;
// The most a chunked payload may grow to before the attempt fails; any
// single argument fits, as a line holds at most 4096 bytes.
constexpr size_t kMaxPayload = 4096;

// An account with an empty stored password never logs in: an empty secret
// is no secret.
bool checkAccount(const Config& cfg, const SaslCredentials& creds) {
  if (!cfg.SASL) return false;
  for (const auto& entry : Items(cfg.SASL->Accounts)) {
    if (entry.Name != creds.account) continue;
    return !entry.Password.empty() && VerifyPassword(entry.Password, creds.password);
  }
  return false;
}

}  // namespace

// nick!user@host, with "*" for the parts not known yet.
std::string Client::loginMask() const {
  std::string nick = Nick(), user = User();
  return Sprintf("%s!%s@%s", nick.empty() ? "*" : nick, user.empty() ? "*" : user, Host());
}

// AUTHENTICATE <mechanism> | AUTHENTICATE <credentials> | AUTHENTICATE +|*
void Client::handleAuthenticate(const Words& w) {
  // sasl_ belongs to the session task alone: no lock.
  // A registered client may still log in once, as long as it has no account.
  std::string_view arg = w[1];
  std::string upper = ToUpper(arg);
  if (arg.size() > kChunkSize) {
    sasl_.reset();
    SendNumeric(ERR_SASLTOOLONG, ":SASL message too long");
    return;
  }
  if (upper == "*") {
    sasl_.reset();
    SendNumeric(ERR_SASLABORTED, ":SASL authentication aborted");
    return;
  }
  if (!sasl_ && !Account().empty()) {
    SendNumeric(ERR_SASLALREADY, ":You have already authenticated using SASL");
    return;
  }
  if (upper == "PLAIN") {
    sasl_ = std::make_unique<SaslExchange>(SaslExchange{"PLAIN", {}});
    SendMessage("AUTHENTICATE +");
    return;
  }
  if (!sasl_ || sasl_->mechanism != "PLAIN") {
    // An unknown mechanism: the list, then the failure that ends the exchange.
    SendNumericf(RPL_SASLMECHS, "%s :are available SASL mechanisms", "PLAIN");
    SendNumeric(ERR_SASLFAIL, ":SASL authentication failed");
    return;
  }
  bool tooLong = false;
  if (arg != "+") {
    tooLong = sasl_->payload.size() + arg.size() > kMaxPayload;
    if (!tooLong) {
      sasl_->payload.append(arg);
      if (arg.size() == kChunkSize) return;  // more follows
    }
  } else if (sasl_->payload.empty()) {
    return;  // "+" alone keeps the exchange open; after chunks it ends the payload
  }
  std::string payload = std::move(sasl_->payload);
  sasl_.reset();
  auto creds = tooLong ? std::nullopt : DecodeSaslPlain(payload);
  if (!creds) {
    SendNumeric(ERR_SASLFAIL, ":SASL authentication failed");
    return;
  }
  // The stored password may be a hash: checked on a worker thread.
  deferToWorkers([self = shared_from_this(), cfg = GetConfig(), creds = std::move(*creds)]() -> Continuation {
    bool ok = checkAccount(*cfg, creds);
    return [self, ok, account = creds.account] {
      if (ok) {
        self->SetAccount(account);
        self->SendNumericf(RPL_LOGGEDIN, "%s %s :You are now logged in as %s", self->loginMask(), account, account);
        self->SendNumeric(RPL_SASLSUCCESS, ":SASL authentication successful");
        if (self->IsRegistered())
          Relay(self.get(), Sprintf(":%s ACCOUNT %s", self->Prefix(), account)).Only("account-notify").ToPeersAndWatchers(*self);
      } else {
        self->SendNumeric(ERR_SASLFAIL, ":SASL authentication failed");
      }
    };
  });
}

}  // namespace solvane
