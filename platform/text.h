// Small text helpers the platform shares: ASCII case folding (Windows
// compares names without regard to ASCII case, and only ASCII), trimming,
// hex digits and the FNV-1a hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace win16::text {

constexpr char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string foldAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

constexpr bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// `s` without the spaces and tabs at either end.
constexpr std::string_view trimBlanks(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The value of a hex digit of either case, or -1.
constexpr int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// FNV-1a, fed a 64-bit value at a time.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
constexpr std::uint64_t hashMore(std::uint64_t h, std::uint64_t v) {
  return (h ^ v) * 1099511628211ull;
}

}  // namespace win16::text
