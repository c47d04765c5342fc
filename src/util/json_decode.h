#pragma once
// Decoding JSON text into plain records, with the rules of our configuration
// files: object keys match member keys without regard to case (an exact
// match wins), a missing or null value leaves the member as it was (zero),
// unknown keys are ignored, and a value of the wrong JSON type, a number with
// a fraction or exponent, or an integer outside the member's range fails the
// whole decode.
//
// A record opts in with an overload found by argument-dependent lookup:
//
//   void DecodeJson(const Json& value, MyRecord& out, const JsonPath& path) {
//     JsonObject fields(value, path);
//     fields.Field("name", out.Name);
//     fields.Field("port", out.Port);
//   }
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/unicode.h"

namespace solvane::json {

using Json = nlohmann::json;

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where a value sits in the document, built on the stack and spelled out
// only for an error message.
struct JsonPath {
  const JsonPath* parent = nullptr;
  std::string_view key;  // member key
  size_t index = 0;      // list element index
  bool element = false;

  JsonPath Member(std::string_view k) const { return JsonPath{this, k, 0, false}; }
  JsonPath Element(size_t i) const { return JsonPath{this, {}, i, true}; }

  std::string Text() const {
    if (!parent) return "document";
    std::string out = parent->parent ? parent->Text() : std::string();
    if (element) {
      out += '[' + std::to_string(index) + ']';
    } else {
      if (!out.empty()) out += '.';
      out.append(key);
    }
    return out;
  }
};

inline const char* KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

[[noreturn]] inline void FailType(const Json& v, const JsonPath& path, std::string_view want) {
  std::string got = KindName(v);
  if (v.is_number()) got += ' ' + v.dump();
  throw DecodeError(path.Text() + ": cannot decode " + got + " as " + std::string(want));
}

// Unicode simple case folding, without allocating for ASCII keys.
inline bool EqualFold(std::string_view a, std::string_view b) {
  auto ascii = [](std::string_view s) {
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  if (ascii(a) && ascii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
      if (x != y) return false;
    }
    return true;
  }
  return FoldCase(a) == FoldCase(b);
}

// The member of an object for a key: the exact key if present, else the
// first key equal to it without regard to case.
inline const Json* FindKey(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it != object.end()) return &*it;
  for (auto item = object.begin(); item != object.end(); ++item)
    if (EqualFold(item.key(), key)) return &*item;
  return nullptr;
}

inline void DecodeJson(const Json& v, std::string& out, const JsonPath& path) {
  if (v.is_null()) return;
  if (!v.is_string()) FailType(v, path, "string");
  out = v.get_ref<const std::string&>();
}

inline void DecodeJson(const Json& v, bool& out, const JsonPath& path) {
  if (v.is_null()) return;
  if (!v.is_boolean()) FailType(v, path, "bool");
  out = v.get<bool>();
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
void DecodeJson(const Json& v, T& out, const JsonPath& path) {
  if (v.is_null()) return;
  // Floats cover fractions, exponents and integers too large for 64 bits.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(u);
      return;
    }
  } else if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(i);
        return;
      }
    }
  } else {
    FailType(v, path, "integer");
  }
  throw DecodeError(path.Text() + ": number " + v.dump() + " out of range");
}

template <typename T>
void DecodeJson(const Json& v, std::vector<T>& out, const JsonPath& path);
template <typename T>
void DecodeJson(const Json& v, std::map<std::string, T>& out, const JsonPath& path);
template <typename T>
void DecodeJson(const Json& v, std::optional<T>& out, const JsonPath& path);

// A list: null leaves it alone; each null element stays zero.
template <typename T>
void DecodeJson(const Json& v, std::vector<T>& out, const JsonPath& path) {
  if (v.is_null()) return;
  if (!v.is_array()) FailType(v, path, "array");
  out.clear();
  out.resize(v.size());
  for (size_t i = 0; i < v.size(); ++i) DecodeJson(v[i], out[i], path.Element(i));
}

template <typename T>
void DecodeJson(const Json& v, std::map<std::string, T>& out, const JsonPath& path) {
  if (v.is_null()) return;
  if (!v.is_object()) FailType(v, path, "object");
  for (auto item = v.begin(); item != v.end(); ++item)
    DecodeJson(*item, out[item.key()], path.Member(item.key()));
}

// A value that remembers whether the document gave one (null does not).
template <typename T>
void DecodeJson(const Json& v, std::optional<T>& out, const JsonPath& path) {
  if (v.is_null()) return;
  if (!out) out.emplace();
  DecodeJson(v, *out, path);
}

// The members of one record; null stands for an object without keys.
struct JsonObject {
  const Json* object = nullptr;
  const JsonPath& path;

  JsonObject(const Json& v, const JsonPath& p) : path(p) {
    if (v.is_null()) return;
    if (!v.is_object()) FailType(v, p, "object");
    object = &v;
  }

  template <typename T>
  void Field(std::string_view key, T& member) const {
    if (!object) return;
    if (const Json* v = FindKey(*object, key)) DecodeJson(*v, member, path.Member(key));
  }
};

// Parses text and decodes it into out; returns the error message, or an
// empty string on success.
template <typename T>
std::string DecodeJsonText(std::string_view text, T& out) {
  try {
    Json doc = Json::parse(text);
    DecodeJson(doc, out, JsonPath{});
    return {};
  } catch (const DecodeError& e) {
    return e.what();
  } catch (const Json::exception& e) {
    // A syntax error, or a number too large for a double (out_of_range).
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.") && close != what.npos)
      what.remove_prefix(close + 2);
    return std::string(what);
  }
}

}  // namespace solvane::json
