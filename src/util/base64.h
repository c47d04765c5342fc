#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace solvane {

std::string EncodeBase64(std::string_view data);

// Accepts only canonical input: a length that is a multiple of four, the
// standard alphabet, at most two "=" at the very end and zero bits in the
// unused part of the last group. Anything else (white space included) yields
// nullopt.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace solvane
