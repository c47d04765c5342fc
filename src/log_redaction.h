#pragma once
// Received lines as they may be logged: the credentials of OPER,
// AUTHENTICATE and PASS never reach the log, nor (outside debug mode) what
// users say to each other.
#include <string_view>

#include "util/text.h"

namespace solvane {

// The part of line that may be logged, given its words as the dispatcher
// split them (views into line). A line whose command carries credentials
// ends after its command word; a command word behind a source prefix (a
// word beginning with ':') counts too, although such a line is answered 421.
std::string_view RedactCredentials(std::string_view line, const Words& words);
// The same for a line not split yet, tags-only lines included (their tag
// text is split at every white space as well, so that no command hides in
// it).
std::string_view RedactCredentials(std::string_view line);

// For PRIVMSG, NOTICE and TAGMSG (command upper-cased) only the command and
// its targets, without tags and text: users' conversations stay out of the
// log. Any other line is returned unchanged.
std::string_view WithoutMessageText(std::string_view line, const Words& words, std::string_view command);

}  // namespace solvane
