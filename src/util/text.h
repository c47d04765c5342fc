#pragma once
// Small text helpers shared by the session loop and the command handlers.
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

using Words = std::vector<std::string_view>;

// Removes leading and trailing white space (ASCII and Unicode spaces).
std::string_view TrimSpace(std::string_view s);
// Removes leading white space and the CR and LF bytes at the end: a received
// line whose last parameter (a message text) keeps its trailing spaces.
std::string_view TrimReceivedLine(std::string_view s);
// Splits at runs of white space; views point into s.
Words SplitFields(std::string_view s);
// SplitFields, but a word after the first that begins with ':' starts the
// last word: the rest of s verbatim, without that colon.
Words SplitCommandFields(std::string_view s);
// Joins words[from..] with single spaces: a handler's text from a position
// on, the trailing parameter verbatim when it is the only word there.
std::string JoinWords(const Words& words, size_t from);
// Joins words[from..] with single spaces and removes one leading ':': the
// text of a line split at white space alone (the link protocol's lines).
std::string JoinTrailing(const Words& words, size_t from);
// words[from..] with the last word split at white space as well: the
// space-separated list of ISON or USERHOST, also when sent as one trailing
// parameter ("ISON :a b"). Views point where the words do.
Words ListWords(const Words& words, size_t from);
// Splits at every separator; empty items are kept ("a,,b" is three items,
// "" is one empty item). Views point into s.
Words SplitList(std::string_view s, char separator);
// Joins the items with single spaces.
std::string JoinSpaced(const std::vector<std::string>& items);
// Whether s holds a byte below 0x20 or DEL (0x7F).
bool HasControlByte(std::string_view s);
// s with each control byte (below 0x20, DEL) written as \xNN, for a log
// line that shows text a remote party chose.
std::string VisibleControls(std::string_view s);
// The longest start of s of at most maxBytes bytes that ends on a UTF-8
// character boundary.
std::string_view TruncateUtf8(std::string_view s, size_t maxBytes);
// A word names a channel when its first byte is one of # & ! +.
bool IsChannelName(std::string_view name);

}  // namespace solvane
