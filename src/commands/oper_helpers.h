#pragma once
// Checks and replies shared by the operator and override commands.
#include <memory>
#include <string>
#include <string_view>

#include "client.h"

namespace solvane {

// Whether an operator entry's host rule admits a connection from address:
// "*@*" admits every address, "*@localhost" a loopback one (127.0.0.0/8 or
// ::1), and any other rule none.
bool OperHostAdmits(std::string_view rule, const std::string& address);

// The client holding the nick, or null after replying 401 with the nick as
// written.
std::shared_ptr<Client> findUserOrReply(Client& c, std::string_view nick);

// The channel of that name, or null after replying 403 with the name as
// written.
std::shared_ptr<Channel> findChannelOrReply(Client& c, std::string_view name);

// 008 with the client's notice letters ("+" when it holds none).
void sendSnomaskReply(Client& c);

// ":%s NOTICE %s :*** %s" from the server to the client itself.
void sendOwnNotice(Client& c, std::string_view text);

}  // namespace solvane
