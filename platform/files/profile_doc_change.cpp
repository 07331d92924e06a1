// Changing a profile document: planning a change (a line appended, lines
// erased, or the file written whole), applying it once it is in the file,
// and the erased and unfinished lines the next write deals with.
#include <algorithm>

#include "platform/files/profile_doc.h"
#include "platform/text.h"

namespace win16::detail {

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
  section = text::trimBlanks(section);
  std::string line = encodeProfileText(key, true);
  line += '=';
  line += encodeProfileText(value, false);
  std::optional<std::uint32_t> s = findSection(section);
  ProfileChange change;
  if (s) {
    std::vector<std::size_t> found = findKeys(*s, key);
    if (found.size() == 1 &&
        text::trimBlanks(content(lines_[found[0]])) == line)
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
    if (auto at = lineStartingAt(offset)) dropped[*at] = true;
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
    std::optional<std::uint32_t> at = lineStartingAt(offset);
    if (!at) continue;
    Line& line = lines_[*at];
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
  std::optional<std::uint32_t> at = lineStartingAt(offset);
  if (!at) return {};
  return kErased.substr(0, erasedMarkSize(lines_[*at]));
}

void ProfileDoc::unindexErased(std::vector<std::uint64_t>& slots) {
  // Once per slot, however many copies of a key one change erased.
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  for (std::uint64_t s : slots)
    index_.dropIf(
        s, [&](std::uint32_t line) { return lines_[line].kind != Kind::Key; });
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
    unindexErased(touched);
    touched.clear();
    lines_.pop_back();
  }
  if (at < bytes_.size()) bytes_.resize(at);
}

}  // namespace win16::detail
