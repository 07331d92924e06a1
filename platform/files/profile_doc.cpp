#include "platform/files/profile_doc.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/text.h"

namespace win16::detail {
namespace {

using text::foldAscii;
using text::hexDigit;
using text::isBlank;

// The index's hash of a key, eight bytes at a time: it is never stored, so
// it need not be the hash the platform keeps anywhere else.
std::uint64_t keyHash(std::string_view s) {
  constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = text::kHashStart ^ (s.size() * kMix);
  std::size_t i = 0;
  auto mix = [&](std::uint64_t w) {
    h = (h ^ w) * kMix;
    h ^= h >> 32;
  };
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    mix(w);
  }
  std::uint64_t w = 0;
  if (i < s.size()) std::memcpy(&w, s.data() + i, s.size() - i);
  mix(w);
  return h;
}

// The hash of the key `s` stands for once decoded.
std::uint64_t hashDecoded(std::string_view s) {
  std::string scratch;
  return keyHash(decodedText(s, scratch));
}

}  // namespace

std::string encodeProfileText(std::string_view raw, bool isKey) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The blanks at either end are found first, because reading trims them: " a=b" is stored as
  // "%20a%3Db". In an all-blank text first reaches the size, so each byte is escaped.
  std::size_t first = 0;
  while (first < raw.size() && isBlank(raw[first])) ++first;
  std::size_t last = raw.size();
  while (last > first && isBlank(raw[last - 1])) --last;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // "%" is escaped too, so that text such as "%41" comes back as written and not as "A". A
    // leading ";" or "[" matters in a key alone, where it would make the line a comment or a
    // header.
    bool escape = c == '=' || c == '\r' || c == '\n' || c == '%' || c == '\0' ||
                  i < first || i >= last ||
                  (isKey && i == 0 && (c == ';' || c == '['));
    if (escape) {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Every "%" followed by two hex digits as that byte, the rest as written.
std::string decodeEvery(std::string_view stored);

}  // namespace

std::string decodeProfileText(std::string_view stored) {
  if (stored.find('%') == std::string_view::npos) return std::string(stored);
  std::string out = decodeEvery(stored);
  // Only what encodeProfileText would have written is an escape: a name
  // written by hand ("a%41.txt", "50%off") is the name as it stands.
  if (encodeProfileText(out, true) == stored ||
      encodeProfileText(out, false) == stored)
    return out;
  return std::string(stored);
}

namespace {

std::string decodeEvery(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '%' && i + 2 < stored.size()) {
      int hi = hexDigit(stored[i + 1]);
      int lo = hexDigit(stored[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += stored[i];
  }
  return out;
}

}  // namespace

std::string_view decodedText(std::string_view stored, std::string& scratch) {
  if (stored.find('%') == std::string_view::npos) return stored;
  scratch = decodeProfileText(stored);
  return scratch;
}

ProfileDoc::ProfileDoc(std::string bytes) : bytes_(std::move(bytes)) {
  if (bytes_.compare(0, 3, "\xEF\xBB\xBF") == 0) bodyStart_ = 3;
  // Room for every line at once: a record of many keys is read at each
  // start, and growing the lines and the index step by step costs more than
  // the parse itself.
  auto lines = static_cast<std::size_t>(
      std::count(bytes_.begin() + static_cast<std::ptrdiff_t>(bodyStart_),
                 bytes_.end(), '\n'));
  lines_.reserve(lines + 1);
  index_.reserve(lines + 1);
  parseFrom(bodyStart_);
}

void ProfileDoc::parseFrom(std::size_t offset) {
  while (offset < bytes_.size()) {
    std::size_t nl = bytes_.find('\n', offset);
    std::size_t stop = nl == std::string::npos ? bytes_.size() : nl;
    std::size_t length = stop - offset;
    std::size_t end = nl == std::string::npos ? 0 : 1;
    // CR LF ends a line; stray CRs before it (or at the very end) are line
    // end too.
    while (length > 0 && bytes_[offset + length - 1] == '\r') {
      --length;
      ++end;
    }
    addLine(offset, length, end);
    offset = stop + (nl == std::string::npos ? 0 : 1);
  }
}

void ProfileDoc::addLine(std::size_t offset, std::size_t length,
                         std::size_t end) {
  Line line{offset,
            static_cast<std::uint32_t>(length),
            static_cast<std::uint8_t>(end),
            Kind::Blank,
            lastSection_,
            0};
  std::string_view t = text::trimBlanks(content(line));
  auto index = static_cast<std::uint32_t>(lines_.size());
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t.front() == ';') {
    // A comment; a line erased by a change (kErased) is dropped when the
    // file is next written whole, every other one stays as written.
    bool erased = content(line).starts_with(kErased);
    line.kind = erased ? Kind::Erased : Kind::Comment;
    if (erased) erasedBytes_ += length + end;
  } else if (t.front() == '[') {
    std::string_view name = t.substr(1);
    name = text::trimBlanks(name.substr(0, name.find(']')));
    std::optional<std::uint32_t> found = findSection(name);
    if (!found) {
      found = static_cast<std::uint32_t>(sections_.size());
      sections_.push_back(Section{std::string(name), foldAscii(name)});
      sectionIndex_.emplace(sections_.back().folded, *found);
    }
    lastSection_ = *found;
    line.kind = Kind::Header;
    line.section = *found;
  } else {
    line.kind = Kind::Key;
    line.keyHash = hashDecoded(keyText(line));
    // A key there twice (same hash, checked in full only then) makes
    // listing the keys look for it.
    if (!twice_ && index_.mayHave(slot(line.section, line.keyHash)))
      twice_ = true;
    index_.add(slot(line.section, line.keyHash), index);
  }
  lines_.push_back(line);
}

// The view points into bytes_ and must not be used after apply or cutTornTail has changed them.
std::string_view ProfileDoc::content(const Line& line) const {
  return std::string_view(bytes_).substr(line.offset, line.length);
}

std::string_view ProfileDoc::lineAt(std::size_t offset) const {
  std::optional<std::uint32_t> at = lineStartingAt(offset);
  return at ? content(lines_[*at]) : std::string_view{};
}

// Lines are kept in file order, so their starts are sorted.
std::optional<std::uint32_t> ProfileDoc::lineStartingAt(
    std::size_t offset) const {
  auto it = std::lower_bound(
      lines_.begin(), lines_.end(), offset,
      [](const Line& line, std::size_t at) { return line.offset < at; });
  if (it == lines_.end() || it->offset != offset) return std::nullopt;
  return static_cast<std::uint32_t>(it - lines_.begin());
}

std::string_view ProfileDoc::keyText(const Line& line) const {
  std::string_view t = text::trimBlanks(content(line));
  return text::trimBlanks(t.substr(0, t.find('=')));
}

std::string_view ProfileDoc::valueText(const Line& line) const {
  std::string_view t = text::trimBlanks(content(line));
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return {};
  return text::trimBlanks(t.substr(eq + 1));
}

std::optional<std::uint32_t> ProfileDoc::findSection(
    std::string_view name) const {
  auto it = sectionIndex_.find(foldAscii(text::trimBlanks(name)));
  if (it == sectionIndex_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t ProfileDoc::slot(std::uint32_t section, std::uint64_t hash) {
  return text::hashMore(hash, section);
}

bool ProfileDoc::isKey(const Line& line, std::uint32_t section, std::uint64_t h,
                       std::string_view key, Kind kind) const {
  if (line.kind != kind || line.section != section || line.keyHash != h)
    return false;
  std::string scratch;
  return decodedText(keyText(line), scratch) == key;
}

template <typename F>
void ProfileDoc::forEachKeyLine(std::uint32_t section, std::string_view key,
                                F&& take) const {
  std::uint64_t h = keyHash(key);
  index_.forEach(slot(section, h), [&](std::uint32_t line) {
    if (isKey(lines_[line], section, h, key)) take(line);
  });
}

std::vector<std::size_t> ProfileDoc::findKeys(std::uint32_t section,
                                              std::string_view key) const {
  std::vector<std::size_t> found;
  forEachKeyLine(section, key,
                 [&](std::uint32_t line) { found.push_back(line); });
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::size_t> ProfileDoc::findHeld(std::uint32_t section,
                                              std::string_view key) const {
  std::vector<std::size_t> found;
  std::uint64_t h = keyHash(key);
  index_.forEach(slot(section, h), [&](std::uint32_t line) {
    if (isKey(lines_[line], section, h, key, Kind::Held)) found.push_back(line);
  });
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::size_t> ProfileDoc::firstKey(std::uint32_t section,
                                                std::string_view key) const {
  std::optional<std::size_t> first;
  forEachKeyLine(section, key, [&](std::uint32_t line) {
    if (!first || line < *first) first = line;
  });
  return first;
}

bool ProfileDoc::validSectionName(std::string_view name) {
  // Section names are written without escapes, so these bytes would end the header early or break
  // the line. The length 4 is given so that the NUL is part of the set.
  return name.find_first_of(std::string_view("]\r\n\0", 4)) ==
         std::string_view::npos;
}

std::optional<std::vector<std::string>> ProfileDoc::keys(
    std::string_view section) const {
  std::vector<std::string> out;
  if (!forEachKey(section, [&](std::string_view key) {
        out.emplace_back(key);
        return true;
      }))
    return std::nullopt;
  return out;
}

bool ProfileDoc::forEachKey(
    std::string_view section,
    const std::function<bool(std::string_view)>& take) const {
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return false;
  // A key that is there twice (a kill between adding its new line and
  // erasing its old one) is named once.
  std::unordered_set<std::string> seen;
  std::string decoded;
  for (const Line& line : lines_) {
    if (line.kind != Kind::Key || line.section != *s) continue;
    std::string_view key = decodedText(keyText(line), decoded);
    if (key.find('\0') != std::string_view::npos) continue;
    if (twice_ && !seen.emplace(key).second) continue;
    if (!take(key)) break;
  }
  return true;
}

std::vector<std::string> ProfileDoc::sections() const {
  std::vector<std::string> out;
  for (const Section& s : sections_) {
    if (s.name.find('\0') == std::string::npos) out.push_back(s.name);
  }
  return out;
}

std::optional<std::string> ProfileDoc::value(std::string_view section,
                                             std::string_view key) const {
  std::optional<std::string_view> stored = storedValue(section, key);
  if (!stored) return std::nullopt;
  return decodeProfileText(*stored);
}

std::optional<std::string_view> ProfileDoc::storedValue(
    std::string_view section, std::string_view key) const {
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return std::nullopt;
  std::optional<std::size_t> line = firstKey(*s, key);
  if (!line) return std::nullopt;
  return valueText(lines_[*line]);
}

}  // namespace win16::detail
