#pragma once
// Message tags received from clients, and the outgoing tagged message record.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/text.h"

namespace solvane {

using Tags = std::unordered_map<std::string, std::string>;

// Parses the text between '@' and the first space: items split at ';',
// name and value split at the first '='; a later item replaces an earlier one.
Tags ParseTags(std::string_view text);

// A received line as the dispatcher reads it. A line beginning with '@'
// has a tag prefix up to its first space; the rest is split at runs of
// white space (ASCII and Unicode). A word after the command that begins
// with ':' starts the trailing parameter: the rest of the line verbatim
// (runs of spaces kept), without that colon, as the last word (possibly
// empty). tagsOnly: a tag prefix with no space after it, or with nothing
// but a lone ':' after it; such a line has no words.
struct ReceivedLine {
  std::optional<std::string_view> tagText;  // between '@' and the space
  bool tagsOnly = false;
  Words words;  // views into the line
};
ReceivedLine SplitReceivedLine(std::string_view line);

// A received line's limits, counted with its line feed: the tag prefix
// ('@' through the space after it) takes at most kMaxTagPrefix bytes, so
// 4094 of tag data, and the rest at most kMaxUntaggedLine.
inline constexpr size_t kMaxTagPrefix = 4096, kMaxUntaggedLine = 4096;
// raw: the line without its line feed (a CR before it counts).
bool WithinInputLimits(std::string_view raw);

// An outgoing line as tags, source, command and parameters. An empty tag
// value is written as the bare name; an empty prefix means no source part.
// Parameters are written unchanged: the caller puts the ':' in front of a
// trailing parameter.
struct IRCMessage {
  Tags tags;
  std::string prefix;
  std::string command;
  std::vector<std::string> params;
};

// The line text without CR LF. Tag names and values are not escaped.
std::string FormatMessage(const IRCMessage& message);

// Appends the tags as "@a=b;c " (nothing when there are none); clientOnly
// keeps only the client-only tags, whose names begin with '+'.
void AppendTags(std::string& out, const Tags& tags, bool clientOnly = false);

// RFC 3339 in UTC with milliseconds, the fraction cut (not rounded):
// 2024-05-01T12:00:00.500Z.
std::string FormatServerTime(std::chrono::system_clock::time_point t);

}  // namespace solvane
