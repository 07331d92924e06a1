#include "platform/files/profile_doc.h"

#include <algorithm>

namespace win16::detail {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t hashByte(std::uint64_t h, unsigned char c) {
  return (h ^ c) * kFnvPrime;
}

// Hash of the bytes `s` stands for once decoded, without building them.
std::uint64_t hashDecoded(std::string_view s) {
  std::uint64_t h = kFnvOffset;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexDigit(s[i + 1]);
      int lo = hexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        h = hashByte(h, static_cast<unsigned char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    h = hashByte(h, static_cast<unsigned char>(s[i]));
  }
  return h;
}

std::uint64_t hashPlain(std::string_view s) {
  std::uint64_t h = kFnvOffset;
  for (char c : s) h = hashByte(h, static_cast<unsigned char>(c));
  return h;
}

}  // namespace

std::string encodeProfileText(std::string_view raw, bool isKey) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t first = 0;
  while (first < raw.size() && isBlank(raw[first])) ++first;
  std::size_t last = raw.size();
  while (last > first && isBlank(raw[last - 1])) --last;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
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

std::string decodeProfileText(std::string_view stored) {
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

ProfileDoc::ProfileDoc(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    prefix_.assign(bytes.substr(0, 3));
    bytes.remove_prefix(3);
  }
  parse(bytes);
}

void ProfileDoc::parse(std::string_view body) {
  lines_.clear();
  sections_.clear();
  index_.clear();
  erased_ = 0;
  text_ = prefix_;
  text_.reserve(prefix_.size() + body.size() + 1);
  std::uint32_t current = kNoSection;
  while (!body.empty()) {
    std::size_t nl = body.find('\n');
    std::string_view content = body.substr(0, nl);
    // CR LF ends a line; stray CRs before it go too, so that the text
    // written reads back the same.
    while (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
    Line line{std::string(content), kNoSection, Kind::Blank, 0};
    text_.append(content);
    text_ += '\n';
    classify(line, current);
    lines_.push_back(std::move(line));
    if (lines_.back().kind == Kind::Key) indexLine(lines_.size() - 1);
  }
  rebuildSums();
  unchanged_ = static_cast<std::size_t>(-1);
}

void ProfileDoc::classify(Line& line, std::uint32_t& current) {
  std::string_view t = trim(line.content);
  if (t.empty()) {
    line.kind = Kind::Blank;
    line.section = current;
  } else if (t.front() == ';') {
    line.kind = Kind::Comment;
    line.section = current;
  } else if (t.front() == '[') {
    std::string_view name = t.substr(1);
    name = trim(name.substr(0, name.find(']')));
    std::optional<std::uint32_t> found = findSection(name);
    if (!found) {
      sections_.push_back(Section{std::string(name), fold(name)});
      found = static_cast<std::uint32_t>(sections_.size() - 1);
    }
    current = *found;
    line.kind = Kind::Header;
    line.section = current;
  } else {
    line.kind = Kind::Key;
    line.section = current;
    line.keyHash = hashDecoded(keyText(line));
  }
}

std::string_view ProfileDoc::keyText(const Line& line) const {
  std::string_view t = trim(line.content);
  return trim(t.substr(0, t.find('=')));
}

std::string_view ProfileDoc::valueText(const Line& line) const {
  std::string_view t = trim(line.content);
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return {};
  return trim(t.substr(eq + 1));
}

std::optional<std::uint32_t> ProfileDoc::findSection(
    std::string_view name) const {
  std::string folded = fold(trim(name));
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].folded == folded) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

std::uint64_t ProfileDoc::slot(std::uint32_t section, std::uint64_t hash) {
  return hash ^ ((std::uint64_t{section} + 1) * 0x9E3779B97F4A7C15ull);
}

void ProfileDoc::indexLine(std::size_t index) {
  const Line& line = lines_[index];
  index_.emplace(slot(line.section, line.keyHash),
                 static_cast<std::uint32_t>(index));
}

void ProfileDoc::unindexLine(std::size_t index) {
  const Line& line = lines_[index];
  auto [it, end] = index_.equal_range(slot(line.section, line.keyHash));
  for (; it != end; ++it) {
    if (it->second == index) {
      index_.erase(it);
      return;
    }
  }
}

std::optional<std::size_t> ProfileDoc::findKey(std::uint32_t section,
                                               std::string_view key) const {
  std::uint64_t h = hashPlain(key);
  std::optional<std::size_t> first;
  auto [it, end] = index_.equal_range(slot(section, h));
  for (; it != end; ++it) {
    const Line& line = lines_[it->second];
    if (first && *first < it->second) continue;
    if (line.section == section && line.keyHash == h &&
        decodeProfileText(keyText(line)) == key) {
      first = it->second;
    }
  }
  return first;
}

bool ProfileDoc::validSectionName(std::string_view name) {
  return name.find_first_of(std::string_view("]\r\n\0", 4)) ==
         std::string_view::npos;
}

std::optional<std::vector<std::string>> ProfileDoc::keys(
    std::string_view section) const {
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return std::nullopt;
  std::vector<std::string> out;
  for (const Line& line : lines_) {
    if (line.kind != Kind::Key || line.section != *s) continue;
    std::string key = decodeProfileText(keyText(line));
    if (key.find('\0') != std::string::npos) continue;
    out.push_back(std::move(key));
  }
  return out;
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
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return std::nullopt;
  std::optional<std::size_t> i = findKey(*s, key);
  if (!i) return std::nullopt;
  return decodeProfileText(valueText(lines_[*i]));
}

std::size_t ProfileDoc::bytesOf(const Line& line) {
  return line.kind == Kind::Erased ? 0 : line.content.size() + 1;
}

void ProfileDoc::rebuildSums() {
  sums_.assign(lines_.size() + 1, 0);
  for (std::size_t i = 1; i < sums_.size(); ++i) {
    sums_[i] += bytesOf(lines_[i - 1]);
    std::size_t up = i + (i & (~i + 1));
    if (up < sums_.size()) sums_[up] += sums_[i];
  }
}

std::size_t ProfileDoc::startOf(std::size_t index) const {
  std::size_t sum = prefix_.size();
  for (std::size_t i = index; i > 0; i -= i & (~i + 1)) sum += sums_[i];
  return sum;
}

// Line `index` grew by `delta` bytes (or shrank).
void ProfileDoc::resized(std::size_t index, std::ptrdiff_t delta) {
  for (std::size_t i = index + 1; i < sums_.size(); i += i & (~i + 1)) {
    sums_[i] =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(sums_[i]) + delta);
  }
}

void ProfileDoc::replaceText(std::size_t start, std::size_t length,
                             std::string_view with) {
  text_.replace(start, length, with);
  unchanged_ = std::min(unchanged_, start);
}

std::size_t ProfileDoc::unchangedSinceStored() const {
  return std::min(unchanged_, text_.size());
}

void ProfileDoc::markStored() { unchanged_ = static_cast<std::size_t>(-1); }

void ProfileDoc::insertLine(std::size_t index, std::string_view content,
                            std::uint32_t section, Kind kind,
                            std::uint64_t hash) {
  std::string piece(content);
  piece += '\n';
  replaceText(startOf(index), 0, piece);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                Line{std::string(content), section, kind, hash});
  if (index + 1 == lines_.size()) {
    // At the end: the new last sum covers the lines its range spans.
    std::size_t i = lines_.size();
    std::size_t low = i & (~i + 1);
    sums_.push_back(piece.size() + startOf(i - 1) - startOf(i - low));
  } else {
    rebuildSums();
  }
  // The keys after it move one down; from the end, so that no two share a
  // place on the way.
  for (std::size_t j = lines_.size() - 1; j > index; --j) {
    const Line& line = lines_[j];
    if (line.kind != Kind::Key) continue;
    auto [it, end] = index_.equal_range(slot(line.section, line.keyHash));
    for (; it != end; ++it) {
      if (it->second == j - 1) {
        it->second = static_cast<std::uint32_t>(j);
        break;
      }
    }
  }
  if (kind == Kind::Key) indexLine(index);
}

void ProfileDoc::eraseLine(std::size_t index) {
  Line& line = lines_[index];
  std::size_t bytes = bytesOf(line);
  replaceText(startOf(index), bytes, {});
  resized(index, -static_cast<std::ptrdiff_t>(bytes));
  if (line.kind == Kind::Key) unindexLine(index);
  line.kind = Kind::Erased;
  std::string().swap(line.content);
  ++erased_;
}

// Drops the erased lines once they are most of the document.
void ProfileDoc::compact() {
  if (erased_ < 64 || erased_ * 2 < lines_.size()) return;
  std::vector<Line> kept;
  kept.reserve(lines_.size() - erased_);
  for (Line& line : lines_) {
    if (line.kind != Kind::Erased) kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  erased_ = 0;
  rebuildSums();
  index_.clear();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Key) indexLine(i);
  }
}

bool ProfileDoc::set(std::string_view section, std::string_view key,
                     std::string_view value) {
  section = trim(section);
  std::string content = encodeProfileText(key, true);
  content += '=';
  content += encodeProfileText(value, false);
  std::uint64_t hash = hashPlain(key);

  std::optional<std::uint32_t> s = findSection(section);
  if (s) {
    if (std::optional<std::size_t> i = findKey(*s, key)) {
      Line& line = lines_[*i];
      if (line.content == content) return false;
      replaceText(startOf(*i), line.content.size(), content);
      resized(*i, static_cast<std::ptrdiff_t>(content.size()) -
                      static_cast<std::ptrdiff_t>(line.content.size()));
      line.content = std::move(content);
      return true;
    }
    // After the last line of the section that is not blank (its header at
    // least), so that blank lines before the next section stay there.
    std::size_t after = lines_.size();
    while (after > 0) {
      const Line& line = lines_[after - 1];
      if (line.section == *s && line.kind != Kind::Blank &&
          line.kind != Kind::Erased)
        break;
      --after;
    }
    // Past erased lines, which hold no text: at the end it is an append.
    while (after < lines_.size() && lines_[after].kind == Kind::Erased) ++after;
    insertLine(after, content, *s, Kind::Key, hash);
    return true;
  }

  std::size_t last = lines_.size();
  while (last > 0 && lines_[last - 1].kind == Kind::Erased) --last;
  if (last > 0 && lines_[last - 1].kind != Kind::Blank) {
    insertLine(lines_.size(), "", lines_[last - 1].section, Kind::Blank, 0);
  }
  sections_.push_back(Section{std::string(section), fold(section)});
  auto id = static_cast<std::uint32_t>(sections_.size() - 1);
  std::string header = "[";
  header += section;
  header += ']';
  insertLine(lines_.size(), header, id, Kind::Header, 0);
  insertLine(lines_.size(), content, id, Kind::Key, hash);
  return true;
}

bool ProfileDoc::eraseKey(std::string_view section, std::string_view key) {
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return false;
  std::uint64_t h = hashPlain(key);
  std::vector<std::size_t> found;
  auto [it, end] = index_.equal_range(slot(*s, h));
  for (; it != end; ++it) {
    const Line& line = lines_[it->second];
    if (line.section == *s && line.keyHash == h &&
        decodeProfileText(keyText(line)) == key) {
      found.push_back(it->second);
    }
  }
  for (std::size_t i : found) eraseLine(i);
  compact();
  return !found.empty();
}

bool ProfileDoc::eraseSection(std::string_view section) {
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return false;
  std::string kept;
  kept.reserve(text_.size());
  for (const Line& line : lines_) {
    if (line.section == *s || line.kind == Kind::Erased) continue;
    kept.append(line.content);
    kept += '\n';
  }
  parse(kept);
  unchanged_ = 0;
  return true;
}

}  // namespace win16::detail
