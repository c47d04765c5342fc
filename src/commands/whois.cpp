// WHOIS: the reply lines about one user, each shown or hidden per viewer by
// the whois_features and privacy settings. Some lines are documented in the
// raw form ":server code viewer target text"; SendNumeric writes the same
// bytes, so each such call carries that raw format beside it.
#include "channel.h"
#include "client.h"
#include "config.h"
#include "numerics.h"
#include "replies.h"
#include "oper_config.h"
#include "server.h"
#include "util/timefmt.h"

namespace solvane {
namespace {

int64_t wholeSeconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The target's channels as the viewer may see them: secret and private
// channels the viewer is not in are left out when the switches say so;
// with show_membership_levels an operator is marked "@", else a voiced
// member "+".
std::vector<std::string> whoisChannels(const Client& viewer, const Client& target,
                                       const ChannelVisibilityBlock& rules) {
  std::vector<std::string> out;
  for (const auto& [key, channel] : target.GetChannels()) {
    bool hidden = (rules.HideSecret && channel->HasMode('s')) || (rules.HidePrivate && channel->HasMode('p'));
    if (hidden && !channel->HasClient(viewer)) continue;
    std::string entry;
    if (rules.ShowMembership) {
      if (channel->IsOperator(target))
        entry = "@";
      else if (channel->IsVoice(target))
        entry = "+";
    }
    out.push_back(entry + channel->Name());
  }
  return out;
}

}  // namespace

// WHOIS [<server>] <nick>
void Client::handleWhois(const Words& w) {
  // With two words the first names a server: this one, as no other is
  // asked.
  std::string_view asked = w.size() > 2 ? w[2] : w[1];
  auto target = GetRegistry().GetClient(asked);
  if (!target) {
    SendNumericf(ERR_NOSUCHNICK, "%s :No such nick", asked);
    SendNumericf(RPL_ENDOFWHOIS, "%s :End of /WHOIS list", asked);
    return;
  }
  auto cfg = GetConfig();
  const std::string nick = target->Nick();
  const Client& t = *target;

  std::string shownHost = t.HostForUser(this);
  SendNumericf(RPL_WHOISUSER, "%s %s %s * :%s", nick, t.User(), shownHost, t.Realname());
  if (canSeeWhoisInfo(t, "real_host")) {
    std::string realHost = t.Host();
    if (shownHost == realHost)
      SendNumericf(RPL_WHOISHOST, "%s :is connecting from %s (real IP)", nick, realHost);
    else
      SendNumericf(RPL_WHOISHOST, "%s :is connecting from %s", nick, realHost);
  }
  SendNumericf(RPL_WHOISSERVER, "%s %s :%s", nick, cfg->Server.Name, cfg->Server.Description);
  if (t.HasMode('B')) SendNumericf(RPL_WHOISBOT, "%s :is a bot", nick);

  if (t.IsOper()) {
    SendNumeric(RPL_WHOISOPERATOR, nick + " :is an IRC operator");
    std::string cls = t.OperClass();
    if (!cls.empty() && canSeeWhoisInfo(t, "oper_class")) {
      // Read on every such WHOIS (through the stamp-keyed cache), so an
      // edited file shows at once; null when disabled or unreadable.
      const solvane::OperClass* found = nullptr;  // Client::OperClass hides the type
      auto file = operClassesFile();
      if (file)
        for (const auto& c : file->Classes)
          if (c.Name == cls) {
            found = &c;
            break;
          }
      if (found)  // ":%s 313 %s %s :is an IRC operator (%s - %s) [%s]"
        SendNumericf(RPL_WHOISOPERATOR, "%s :is an IRC operator (%s - %s) [%s]", nick, found->Name,
                     found->Description, GetRankName(*file, found->Rank));
      else  // ":%s 313 %s %s :is an IRC operator (class: %s)"
        SendNumericf(RPL_WHOISOPERATOR, "%s :is an IRC operator (class: %s)", nick, cls);
    }
  }

  std::string away = t.Away();
  if (!away.empty()) SendNumericf(RPL_AWAY, "%s :%s", nick, away);

  if (canSeeWhoisInfo(t, "user_modes")) {
    std::string modes = t.GetModes();
    if (!modes.empty())  // ":%s 379 %s %s :is using modes %s"
      SendNumericf(RPL_WHOISMODES, "%s :is using modes %s", nick, modes);
  }
  if (canSeeWhoisInfo(t, "ssl_status") && t.IsSSL())  // ":%s 671 %s %s :is using a secure connection"
    SendNumericf(RPL_WHOISSECURE, "%s :is using a secure connection", nick);

  if (canSeeChannels(t)) {
    auto channels = whoisChannels(*this, t, cfg->WhoisFeatures.ShowChannels);
    if (!channels.empty()) SendNumericList(*this, RPL_WHOISCHANNELS, nick, channels);
  }

  if (canSeeWhoisInfo(t, "idle_time")) {
    SendNumericf(RPL_WHOISIDLE, "%s %d %d :seconds idle, signon time", nick,
                 wholeSeconds(Clock::now() - t.LastActivity()), wholeSeconds(t.ConnectTime().time_since_epoch()));
  } else if (canSeeWhoisInfo(t, "signon_time")) {  // ":%s 317 %s %s :signed on %s"
    SendNumericf(RPL_WHOISIDLE, "%s :signed on %s", nick, LocalDateTime(t.ConnectTime()));
  }

  if (canSeeWhoisInfo(t, "account_name")) {
    std::string account = t.Account();
    if (!account.empty())  // ":%s 330 %s %s %s :is logged in as"
      SendNumericf(RPL_WHOISACCOUNT, "%s %s :is logged in as", nick, account);
  }
  if (canSeeWhoisInfo(t, "client_info"))  // ":%s 351 %s %s :is using client Solvane-Client"
    SendNumericf(RPL_VERSION, "%s :is using client Solvane-Client", nick);

  SendNumeric(RPL_ENDOFWHOIS, nick + " :End of /WHOIS list");
}

}  // namespace solvane
