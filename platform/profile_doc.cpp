/*
 * Holds an INI-style text as one string, with a table of lines pointing into it by offset, so that
 * edits leave untouched lines and their order alone. The constructor normalises line ends and
 * parse() builds the table. Lookups resolve a section name to its index, then compare key hashes,
 * then decoded keys. set() and eraseKey() patch text and table together and must shift later
 * offsets each time, while eraseSection() rebuilds the text and parses it again. Keys and values
 * are stored percent-encoded, section names as given.
 */
#include "platform/profile_doc.h"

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

// Folds ASCII letters only, whatever the locale; other bytes stay as they are. Section names are
// matched through this, while keys are compared exactly.
std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// One FNV-1a step: xor first, then multiply, wrapping modulo 2^64.
std::uint64_t hashByte(std::uint64_t h, unsigned char c) {
  return (h ^ c) * kFnvPrime;
}

// Hash of the bytes `s` stands for once decoded, without building them.
std::uint64_t hashDecoded(std::string_view s) {
  std::uint64_t h = kFnvOffset;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Must accept the same escapes as decodeProfileText, or findKey would miss keys that are
    // there. "a%3Db" hashes as "a=b", the value hashPlain gives for the raw key.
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
    // Escapes whatever would not survive being read back: "=" splits key from value, CR and LF end
    // a line, "%" starts an escape, and trim() drops outer blanks. A key starting with ";" or "["
    // would be taken for a comment or a header. "  a=b" becomes "%20%20a%3Db".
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
    // A "%" without two hex digits after it stands for itself, so a hand-written "100%" is read
    // unchanged.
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
  text_.reserve(bytes.size() + 1);
  // A UTF-8 byte order mark is kept in the text but lies outside the lines. Otherwise a header on
  // the first line would not begin with "[" and would be read as a key.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text_.append(bytes.substr(0, 3));
    bytes.remove_prefix(3);
  }
  bodyStart_ = text_.size();
  while (!bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    // CR LF ends a line; stray CRs before it go too, so that the text
    // written reads back the same.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text_.append(line);
    text_ += '\n';
    // Without a final LF the rest of the input is the last line, and it has just been given one:
    // "a=1\r\nb=2" is held as "a=1\nb=2\n". The other methods count on that LF after each line.
    bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
  }
  parse();
}

void ProfileDoc::parse() {
  lines_.clear();
  sections_.clear();
  // Lines before the first header keep kNoSection, so no section lookup reaches them.
  std::uint32_t current = kNoSection;
  std::size_t pos = bodyStart_;
  while (pos < text_.size()) {
    std::size_t nl = text_.find('\n', pos);
    if (nl == std::string::npos) nl = text_.size();  // not reached: all end LF
    Line line{pos, nl - pos, kNoSection, Kind::Blank, 0};
    classify(line, current);
    lines_.push_back(line);
    pos = nl + 1;
  }
}

// `current` carries the open section from line to line; only a header changes it. Comments and
// blank lines belong to the section they stand in, which decides what eraseSection() removes.
void ProfileDoc::classify(Line& line, std::uint32_t& current) {
  std::string_view t = trim(lineText(line));
  if (t.empty()) {
    line.kind = Kind::Blank;
    line.section = current;
  } else if (t.front() == ';') {
    line.kind = Kind::Comment;
    line.section = current;
  } else if (t.front() == '[') {
    std::string_view name = t.substr(1);
    // Text after "]" is ignored, and without a "]" the rest of the line is the name.
    name = trim(name.substr(0, name.find(']')));
    // A repeated header, in any letter case, reuses the first one's index, so both parts act as
    // one section under the first spelling.
    std::optional<std::uint32_t> found = findSection(name);
    if (!found) {
      sections_.push_back(Section{std::string(name), fold(name)});
      found = static_cast<std::uint32_t>(sections_.size() - 1);
    }
    current = *found;
    line.kind = Kind::Header;
    line.section = current;
  } else {
    // A line without "=" is a key too, with an empty value.
    line.kind = Kind::Key;
    line.section = current;
    line.keyHash = hashDecoded(keyText(line));
  }
}

// The view points into text_ and is valid only until the text changes.
std::string_view ProfileDoc::keyText(const Line& line) const {
  std::string_view t = trim(lineText(line));
  return trim(t.substr(0, t.find('=')));
}

std::string_view ProfileDoc::valueText(const Line& line) const {
  std::string_view t = trim(lineText(line));
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return {};
  // Only the first "=" separates: "a=b=c" has the value "b=c".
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

std::optional<std::size_t> ProfileDoc::findKey(std::uint32_t section,
                                               std::string_view key) const {
  std::uint64_t h = hashPlain(key);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // The hash spares decoding most lines, and the decoded comparison settles collisions. Of
    // duplicate keys the first one wins.
    if (line.kind == Kind::Key && line.section == section &&
        line.keyHash == h && decodeProfileText(keyText(line)) == key) {
      return i;
    }
  }
  return std::nullopt;
}

bool ProfileDoc::validSectionName(std::string_view name) {
  // The length 4 is given because the set ends in a NUL, which a plain C string would lose. set()
  // writes names unescaped and does not check them, so a name has to pass here first.
  return name.find_first_of(std::string_view("]\r\n\0", 4)) ==
         std::string_view::npos;
}

std::optional<std::vector<std::string>> ProfileDoc::keys(
    std::string_view section) const {
  std::optional<std::uint32_t> s = findSection(section);
  // No such section gives nullopt; a section without keys gives an empty list.
  if (!s) return std::nullopt;
  std::vector<std::string> out;
  for (const Line& line : lines_) {
    if (line.kind != Kind::Key || line.section != *s) continue;
    std::string key = decodeProfileText(keyText(line));
    // A stored "%00" decodes to a NUL, and such keys are left out of the list.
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

// Call it after a line has been added, removed or resized, with the index of the first line behind
// the change.
void ProfileDoc::shiftFrom(std::size_t index, std::ptrdiff_t delta) {
  for (std::size_t i = index; i < lines_.size(); ++i) {
    lines_[i].offset = static_cast<std::size_t>(
        static_cast<std::ptrdiff_t>(lines_[i].offset) + delta);
  }
}

void ProfileDoc::insertLine(std::size_t index, std::string_view content,
                            std::uint32_t section, Kind kind,
                            std::uint64_t hash) {
  // The new line takes the offset of the line now at `index`, or the end of the text. "a=1" is
  // recorded with length 3, but later lines move by 4 for its LF.
  std::size_t offset =
      index < lines_.size() ? lines_[index].offset : text_.size();
  std::string piece(content);
  piece += '\n';
  text_.insert(offset, piece);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                Line{offset, content.size(), section, kind, hash});
  shiftFrom(index + 1, static_cast<std::ptrdiff_t>(piece.size()));
}

void ProfileDoc::eraseLine(std::size_t index) {
  // A copy, because the table entry is gone by the time its length is needed for the shift.
  Line line = lines_[index];
  text_.erase(line.offset, line.length + 1);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
  shiftFrom(index, -static_cast<std::ptrdiff_t>(line.length + 1));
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
      // Compares the whole line as written, so setting a to 1 over "a = 1" rewrites it as "a=1"
      // and reports a change though the value is the same.
      if (lineText(line) == content) return false;
      std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(content.size()) -
                             static_cast<std::ptrdiff_t>(line.length);
      text_.replace(line.offset, line.length, content);
      line.length = content.size();
      shiftFrom(*i + 1, delta);
      return true;
    }
    // After the last line of the section that is not blank (its header at
    // least), so that blank lines before the next section stay there.
    std::size_t after = lines_.size();
    while (after > 0) {
      const Line& line = lines_[after - 1];
      if (line.section == *s && line.kind != Kind::Blank) break;
      --after;
    }
    insertLine(after, content, *s, Kind::Key, hash);
    return true;
  }

  if (!lines_.empty() && lines_.back().kind != Kind::Blank) {
    // The separating blank line is filed under the section before it, so it goes when that section
    // is erased.
    insertLine(lines_.size(), "", lines_.back().section, Kind::Blank, 0);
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
  bool changed = false;
  // Runs backwards so that erasing a line does not move those still to be visited. All duplicates
  // go; otherwise the next one would show up in value().
  for (std::size_t i = lines_.size(); i-- > 0;) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Key && line.section == *s && line.keyHash == h &&
        decodeProfileText(keyText(line)) == key) {
      eraseLine(i);
      changed = true;
    }
  }
  return changed;
}

bool ProfileDoc::eraseSection(std::string_view section) {
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return false;
  // Starts from the byte order mark, if there is one, which no line covers.
  std::string kept = text_.substr(0, bodyStart_);
  kept.reserve(text_.size());
  for (const Line& line : lines_) {
    if (line.section == *s) continue;
    kept.append(lineText(line));
    kept += '\n';
  }
  text_ = std::move(kept);
  // Parsing again renumbers the sections, so an index obtained earlier is no longer valid.
  parse();
  return true;
}

}  // namespace win16::detail
