#include "platform/files/profile_doc.h"

#include <algorithm>
#include <unordered_set>

#include "platform/text.h"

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

using text::foldAscii;
using text::hashMore;
using text::hexDigit;

// Hash of the bytes `s` stands for once decoded, without building them.
std::uint64_t hashDecoded(std::string_view s) {
  std::uint64_t h = text::kHashStart;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexDigit(s[i + 1]);
      int lo = hexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        h = hashMore(h, static_cast<unsigned char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    h = hashMore(h, static_cast<unsigned char>(s[i]));
  }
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
  if (stored.find('%') == std::string_view::npos) return std::string(stored);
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

ProfileDoc::ProfileDoc(std::string bytes) : bytes_(std::move(bytes)) {
  if (bytes_.compare(0, 3, "\xEF\xBB\xBF") == 0) bodyStart_ = 3;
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
  std::string_view t = trim(content(line));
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
    name = trim(name.substr(0, name.find(']')));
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
    if (!twice_ &&
        index_.find(slot(line.section, line.keyHash)) != index_.end())
      twice_ = true;
    index_.emplace(slot(line.section, line.keyHash), index);
  }
  byOffset_.emplace(offset, index);
  lines_.push_back(line);
}

std::string_view ProfileDoc::content(const Line& line) const {
  return std::string_view(bytes_).substr(line.offset, line.length);
}

std::string_view ProfileDoc::lineAt(std::size_t offset) const {
  auto it = byOffset_.find(offset);
  if (it == byOffset_.end()) return {};
  return content(lines_[it->second]);
}

std::string_view ProfileDoc::keyText(const Line& line) const {
  std::string_view t = trim(content(line));
  return trim(t.substr(0, t.find('=')));
}

std::string_view ProfileDoc::valueText(const Line& line) const {
  std::string_view t = trim(content(line));
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return {};
  return trim(t.substr(eq + 1));
}

std::optional<std::uint32_t> ProfileDoc::findSection(
    std::string_view name) const {
  auto it = sectionIndex_.find(foldAscii(trim(name)));
  if (it == sectionIndex_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t ProfileDoc::slot(std::uint32_t section, std::uint64_t hash) {
  return text::hashMore(hash, section);
}

std::vector<std::size_t> ProfileDoc::findKeys(std::uint32_t section,
                                              std::string_view key) const {
  std::uint64_t h = text::hashBytes(key);
  std::vector<std::size_t> found;
  auto [it, end] = index_.equal_range(slot(section, h));
  for (; it != end; ++it) {
    const Line& line = lines_[it->second];
    if (line.kind != Kind::Key || line.section != section || line.keyHash != h)
      continue;
    std::string_view stored = keyText(line);
    bool same = stored.find('%') == std::string_view::npos
                    ? stored == key
                    : decodeProfileText(stored) == key;
    if (same) found.push_back(it->second);
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool ProfileDoc::validSectionName(std::string_view name) {
  return name.find_first_of(std::string_view("]\r\n\0", 4)) ==
         std::string_view::npos;
}

std::optional<std::vector<std::string>> ProfileDoc::keys(
    std::string_view section) const {
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return std::nullopt;
  // A key that is there twice (a kill between adding its new line and
  // erasing its old one) is named once.
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const Line& line : lines_) {
    if (line.kind != Kind::Key || line.section != *s) continue;
    std::string key = decodeProfileText(keyText(line));
    if (key.find('\0') != std::string::npos) continue;
    if (twice_ && !seen.insert(key).second) continue;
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
  std::vector<std::size_t> found = findKeys(*s, key);
  if (found.empty()) return std::nullopt;
  return decodeProfileText(valueText(lines_[found.front()]));
}

bool ProfileDoc::appendable(std::optional<std::uint32_t> section) const {
  if (!bytes_.empty() && bytes_.back() != '\n') return false;
  return !section || *section == lastSection_;
}

std::string ProfileDoc::lineEnd() const {
  // New lines end as the file's first line does.
  return !lines_.empty() && lines_.front().end == 2 ? "\r\n" : "\n";
}

ProfileChange ProfileDoc::planSet(std::string_view section,
                                  std::string_view key,
                                  std::string_view value) const {
  section = trim(section);
  std::string line = encodeProfileText(key, true);
  line += '=';
  line += encodeProfileText(value, false);
  std::optional<std::uint32_t> s = findSection(section);
  ProfileChange change;
  if (s) {
    std::vector<std::size_t> found = findKeys(*s, key);
    if (found.size() == 1 && trim(content(lines_[found[0]])) == line)
      return change;
    for (std::size_t i : found) change.marks.push_back(lines_[i].offset);
  }
  change.whole = !appendable(s);
  if (!s) {
    if (!lines_.empty() && lines_.back().kind != Kind::Blank)
      change.append += lineEnd();
    change.append += '[';
    change.append += section;
    change.append += ']';
    change.append += lineEnd();
  }
  change.append += line;
  change.append += lineEnd();
  return change;
}

ProfileChange ProfileDoc::planEraseKey(std::string_view section,
                                       std::string_view key) const {
  ProfileChange change;
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return change;
  for (std::size_t i : findKeys(*s, key))
    change.marks.push_back(lines_[i].offset);
  return change;
}

ProfileChange ProfileDoc::planEraseSection(std::string_view section) const {
  ProfileChange change;
  std::optional<std::uint32_t> s = findSection(section);
  if (!s) return change;
  for (const Line& line : lines_) {
    if (line.kind != Kind::Blank && line.section == *s)
      change.marks.push_back(line.offset);
  }
  change.whole = true;
  return change;
}

std::string ProfileDoc::wholeText(const ProfileChange& change,
                                  std::optional<std::string_view> last) const {
  std::optional<std::uint32_t> lastId;
  if (last) lastId = findSection(*last);
  std::vector<bool> dropped(lines_.size(), false);
  for (std::size_t offset : change.marks) {
    auto it = byOffset_.find(offset);
    if (it != byOffset_.end()) dropped[it->second] = true;
  }
  std::string end = lineEnd();
  auto endsBlank = [&](const std::string& text) {
    return text.empty() ||
           (text.size() >= 2 * end.size() &&
            text.compare(text.size() - 2 * end.size(), end.size(), end) == 0);
  };
  std::string body;
  std::string tail;
  body.reserve(bytes_.size() + change.append.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (dropped[i] || line.kind == Kind::Erased) continue;
    bool moved = lastId && line.section == *lastId;
    // The moved section's blank lines stay out; one separates it.
    if (moved && line.kind == Kind::Blank) continue;
    std::string& to = moved ? tail : body;
    to.append(content(line));
    to += end;
  }
  std::string out = bytes_.substr(0, bodyStart_);
  out += body;
  if (!tail.empty()) {
    if (!endsBlank(body)) out += end;
    out += tail;
  }
  std::string_view add = change.append;
  if (add.substr(0, end.size()) == end && endsBlank(out.substr(bodyStart_)))
    add.remove_prefix(end.size());
  out += add;
  // With the lines above it left out, a line that begins with the bytes of
  // a byte order mark would become the file's mark: a blank line keeps it
  // a line.
  if (bodyStart_ == 0 && std::string_view(out).starts_with("\xEF\xBB\xBF"))
    out.insert(0, end);
  return out;
}

void ProfileDoc::apply(const ProfileChange& change) {
  if (change.whole) return;  // the caller parses the new text instead
  std::vector<std::uint64_t> touched;
  for (std::size_t offset : change.marks) {
    auto it = byOffset_.find(offset);
    if (it == byOffset_.end()) continue;
    Line& line = lines_[it->second];
    bytes_.replace(line.offset, erasedMarkSize(line), kErased, 0,
                   erasedMarkSize(line));
    if (line.kind == Kind::Key)
      touched.push_back(slot(line.section, line.keyHash));
    line.kind = Kind::Erased;
    erasedBytes_ += line.length + line.end;
  }
  unindexErased(touched);
  if (!change.append.empty()) {
    std::size_t from = bytes_.size();
    bytes_ += change.append;
    parseFrom(from);
  }
}

std::size_t ProfileDoc::erasedMarkSize(const Line& line) {
  return std::min<std::size_t>(kErased.size(),
                               std::max<std::size_t>(line.length, 1));
}

std::string_view ProfileDoc::erasureAt(std::size_t offset) const {
  auto it = byOffset_.find(offset);
  if (it == byOffset_.end()) return {};
  return kErased.substr(0, erasedMarkSize(lines_[it->second]));
}

void ProfileDoc::unindexErased(std::vector<std::uint64_t>& slots) {
  // Once per slot, however many copies of a key one change erased.
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  for (std::uint64_t s : slots) {
    auto [it, stop] = index_.equal_range(s);
    while (it != stop)
      it = lines_[it->second].kind == Kind::Key ? std::next(it)
                                                : index_.erase(it);
  }
}

bool ProfileDoc::wantsCompaction() const {
  return erasedBytes_ > 0 && erasedBytes_ * 2 >= bytes_.size() - bodyStart_;
}

std::optional<std::size_t> ProfileDoc::unendedTail() const {
  if (lines_.empty() || bytes_.back() == '\n') return std::nullopt;
  return lines_.back().offset;
}

void ProfileDoc::cutTail(std::size_t at) {
  std::vector<std::uint64_t> touched;
  while (!lines_.empty() && lines_.back().offset >= at) {
    Line& line = lines_.back();
    if (line.kind == Kind::Key) {
      touched.push_back(slot(line.section, line.keyHash));
      line.kind = Kind::Blank;
    }
    if (line.kind == Kind::Erased) erasedBytes_ -= line.length + line.end;
    byOffset_.erase(line.offset);
    unindexErased(touched);
    touched.clear();
    lines_.pop_back();
  }
  if (at < bytes_.size()) bytes_.resize(at);
}

}  // namespace win16::detail
