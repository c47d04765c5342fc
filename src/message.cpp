/*
 * Turns received lines into words and tags, and outgoing records into text. SplitReceivedLine cuts
 * off the tag prefix and returns views into the caller's line, which must outlive them; ParseTags
 * copies names and values into a map of its own. In the other direction FormatMessage writes the
 * tags through AppendTags, then source, command and parameters.
 */
#include "message.h"

#include <ctime>

#include "util/format.h"

namespace solvane {

// An item without '=' and one with nothing after it both store an empty value: "a=1;b;a=2" gives
// a=2 and an empty b. Empty text yields one entry with an empty name.
Tags ParseTags(std::string_view text) {
  Tags tags;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(';', start);
    std::string_view item = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      tags[std::string(item)] = "";
    else
      tags[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return tags;
}

bool WithinInputLimits(std::string_view raw) {
  size_t prefix = 0;
  if (!raw.empty() && raw.front() == '@') {
    size_t space = raw.find(' ');
    prefix = space == std::string_view::npos ? raw.size() : space + 1;
    if (prefix > kMaxTagPrefix) return false;
  }
  // The added 1 is the line feed, so an untagged line of 4095 bytes just fits.
  return raw.size() - prefix + 1 <= kMaxUntaggedLine;
}

ReceivedLine SplitReceivedLine(std::string_view line) {
  ReceivedLine out;
  std::string_view rest = line;
  if (!line.empty() && line.front() == '@') {
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) {
      out.tagsOnly = true;
      return out;
    }
    out.tagText = line.substr(1, sp - 1);
    rest = TrimSpace(line.substr(sp + 1));
    if (rest.empty() || rest == ":") {
      out.tagsOnly = true;
      return out;
    }
  }
  // The command word itself never opens a trailing parameter: ":me PRIVMSG"
  // names the command ":me".
  out.words = SplitCommandFields(rest);
  return out;
}

void AppendTags(std::string& out, const Tags& tags, bool clientOnly) {
  // Stays '@' until a tag is written, so when the filter drops every tag neither '@' nor the
  // closing space appears.
  char sep = '@';
  for (const auto& [name, value] : tags) {
    if (clientOnly && (name.empty() || name.front() != '+')) continue;
    out.push_back(sep);
    sep = ';';
    out.append(name);
    if (!value.empty()) out.append("=").append(value);
  }
  if (sep == ';') out.push_back(' ');
}

std::string FormatMessage(const IRCMessage& message) {
  size_t size = message.prefix.size() + message.command.size() + 2;
  for (const auto& [name, value] : message.tags) size += name.size() + value.size() + 2;
  for (const auto& p : message.params) size += p.size() + 1;
  std::string out;
  out.reserve(size + 1);
  AppendTags(out, message.tags);
  if (!message.prefix.empty()) out.append(":").append(message.prefix).append(" ");
  out.append(message.command);
  for (const auto& p : message.params) out.append(" ").append(p);
  return out;
}

std::string FormatServerTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 can leave a negative fraction: -500 ms
  // gives 0 s and -0.5 s, which becomes -1 s and +0.5 s.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Always milliseconds: clients parse the stamp with a fixed pattern.
  out.append(Sprintf(".%03dZ", frac / 1'000'000));
  return out;
}

}  // namespace solvane
