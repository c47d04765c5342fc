#pragma once
// One output line, CR LF included: formatted once and shared, unchanged, by
// every recipient of a fan-out and by the writes that carry it.
#include <memory>
#include <string>
#include <string_view>

namespace solvane {

using SharedLine = std::shared_ptr<const std::string>;

inline SharedLine MakeLine(std::string_view text) {
  auto line = std::make_shared<std::string>();
  line->reserve(text.size() + 2);
  line->append(text);
  line->append("\r\n");
  return line;
}

// The line's text without its CR LF (for log lines).
inline std::string_view LineText(const SharedLine& line) {
  std::string_view text(*line);
  if (text.size() >= 2) text.remove_suffix(2);
  return text;
}

}  // namespace solvane
