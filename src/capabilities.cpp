/*
 * Packs items greedily, in order, into separator-joined runs.
 */
#include "capabilities.h"

namespace solvane {

std::vector<std::string> PackWords(const std::vector<std::string>& items, size_t budget, char separator) {
  std::vector<std::string> runs(1);
  for (const auto& item : items) {
    std::string& run = runs.back();
    // The 1 counts the separator: with budget 7, "abc" and "def" still share a run.
    if (!run.empty() && run.size() + 1 + item.size() > budget) {
      runs.emplace_back(item);
      continue;
    }
    if (!run.empty()) run.push_back(separator);
    run.append(item);
  }
  return runs;
}

}  // namespace solvane
