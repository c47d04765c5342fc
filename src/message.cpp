#include "message.h"

namespace solvane {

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

}  // namespace solvane
