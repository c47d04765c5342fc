#pragma once
// Unicode case mapping over UTF-8 strings, one code point at a time.
// Bytes that are not valid UTF-8 are kept as they are.
#include <string>
#include <string_view>

namespace solvane {

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Simple case folding: two strings fold equal when they match without
// regard to case (ASCII letters fold, "[]\~" do not fold onto "{}|^").
std::string FoldCase(std::string_view s);

// Decodes one code point at s[i], advancing i; invalid bytes yield -1.
int DecodeRune(std::string_view s, size_t& i);
void AppendRune(std::string& out, int rune);

}  // namespace solvane
