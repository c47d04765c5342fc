#pragma once
// Message tags received from clients.
#include <string>
#include <string_view>
#include <unordered_map>

namespace solvane {

using Tags = std::unordered_map<std::string, std::string>;

// Parses the text between '@' and the first space: items split at ';',
// name and value split at the first '='; a later item replaces an earlier one.
Tags ParseTags(std::string_view text);

}  // namespace solvane
