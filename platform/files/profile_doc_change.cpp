// Changing a profile document: planning a change (a line appended, lines
// erased, or the file written whole), applying it once it is in the file,
// and the erased and unfinished lines the next write deals with.
#include <algorithm>

#include "platform/files/profile_doc.h"
#include "platform/text.h"

namespace win16::detail {

// An appended line falls into whichever section ends the file, so a change to an existing section
// can be appended only when that section is the last one. Without a section the append brings its
// own header, and only the line end matters. An empty document passes both ways of ending.
bool ProfileDoc::appendable(std::optional<std::uint32_t> section) const {
  if (!bytes_.empty() && bytes_.back() != '\n') return false;
  return !section || *section == lastSection_;
}

std::string ProfileDoc::lineEnd() const {
  // New lines end as the file's first line does.
  return !lines_.empty() && lines_.front().end == 2 ? "\r\n" : "\n";
}

// Only plans: the document stays as it is until apply() or a whole write. The outcome is an empty
// change, a held line revived with nothing appended, or marks on the old lines plus one new line.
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
    // Only a single matching line counts as set already. With two copies of the key, even equal
    // ones, both are marked and one line is appended.
    if (found.size() == 1 &&
        text::trimBlanks(content(lines_[found[0]])) == line)
      return change;
    for (std::size_t i : found) change.marks.push_back(lines_[i].offset);
    // A held line of the key: one that says what is set stays (where no
    // line stands), the others go with the set; either way the key has one
    // line once the change is on the disk.
    for (std::size_t i : findHeld(*s, key)) {
      if (found.empty() && !change.revived &&
          text::trimBlanks(content(lines_[i])) == line)
        change.revived = lines_[i].offset;
      else
        change.released.push_back(lines_[i].offset);
    }
    if (change.revived) return change;
  }
  change.whole = !appendable(s);
  if (!s) {
    // The blank line goes before a new header only. With "\n" ends, a file ending in "x=1\n" that
    // gets y=2 in a new section b appends "\n[b]\ny=2\n".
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

// Marks every copy of the key, as erasing only one would let another show through. A missing
// section or key gives an empty change.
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
    // Blank lines are not marked, so they survive the whole write.
    if (line.kind != Kind::Blank && line.section == *s)
      change.marks.push_back(line.offset);
  }
  change.whole = true;
  return change;
}

// Builds the new text from the parsed lines without touching the document. The section `last` goes
// to the end because change.append is added there and must land in it; a name that is not found
// moves nothing.
std::string ProfileDoc::wholeText(const ProfileChange& change,
                                  std::optional<std::string_view> last) const {
  std::optional<std::uint32_t> lastId;
  if (last) lastId = findSection(*last);
  std::vector<bool> dropped(lines_.size(), false);
  for (std::size_t offset : change.marks) {
    if (auto at = lineStartingAt(offset)) dropped[*at] = true;
  }
  std::string end = lineEnd();
  // Each line is closed with `end`, so it is enough to look for another one just before it:
  // "x=1\n\n" has one at byte 3 and ends blank, "x=1\n" has "1" at byte 2 and does not.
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
    // Without a revived line the comparison is true for every offset, so all held lines are left
    // out.
    bool erased = line.kind == Kind::Erased ||
                  (line.kind == Kind::Held && change.revived != line.offset);
    if (dropped[i] || erased) continue;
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
  // planSet chose its separating blank line from the old last line. Lines dropped here may leave
  // the text empty or ending blank, and then the separator would be one too many.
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

// Overwrites in place with equal length, so the offsets of all other lines stay valid. The index
// and erasedBytes_ are left to the callers.
void ProfileDoc::erase(Line& line) {
  bytes_.replace(line.offset, erasedMarkSize(line), kErased, 0,
                 erasedMarkSize(line));
  line.kind = Kind::Erased;
}

void ProfileDoc::apply(const ProfileChange& change, bool hold) {
  if (change.whole) return;  // the caller parses the new text instead
  std::vector<std::uint64_t> touched;
  // Held lines were counted in erasedBytes_ when they became held, so erasing them here adds
  // nothing.
  for (std::size_t offset : change.released) {
    std::optional<std::uint32_t> at = lineStartingAt(offset);
    if (hold || !at || lines_[*at].kind != Kind::Held) continue;
    touched.push_back(slot(lines_[*at].section, lines_[*at].keyHash));
    erase(lines_[*at]);
  }
  if (change.revived) {
    std::optional<std::uint32_t> at = lineStartingAt(*change.revived);
    if (at && lines_[*at].kind == Kind::Held) {
      lines_[*at].kind = Kind::Key;
      erasedBytes_ -= lines_[*at].length + lines_[*at].end;
    }
  }
  for (std::size_t offset : change.marks) {
    std::optional<std::uint32_t> at = lineStartingAt(offset);
    if (!at) continue;
    Line& line = lines_[*at];
    // Skipping these keeps an offset from being counted twice in erasedBytes_.
    if (line.kind == Kind::Erased || line.kind == Kind::Held) continue;
    erasedBytes_ += line.length + line.end;
    // Holding changes only the kind: the bytes stay as they were and the line stays in the index,
    // where planSet can still revive it. wroteErasure() finishes the job.
    if (hold && line.kind == Kind::Key) {
      line.kind = Kind::Held;
      continue;
    }
    if (line.kind == Kind::Key)
      touched.push_back(slot(line.section, line.keyHash));
    erase(line);
  }
  unindexErased(touched);
  if (!change.append.empty()) {
    // Only the added bytes are parsed. They start a fresh line because planSet asks for a whole
    // write when the last line has no end.
    std::size_t from = bytes_.size();
    bytes_ += change.append;
    parseFrom(from);
  }
}

// Shared by erase() and erasureAt(), so the document and the bytes handed out for the file agree.
// A line shorter than kErased gives up only its own bytes, not its line end.
std::size_t ProfileDoc::erasedMarkSize(const Line& line) {
  return std::min<std::size_t>(kErased.size(),
                               std::max<std::size_t>(line.length, 1));
}

bool ProfileDoc::isHeld(std::size_t offset) const {
  std::optional<std::uint32_t> at = lineStartingAt(offset);
  return at && lines_[*at].kind == Kind::Held;
}

void ProfileDoc::wroteErasure(std::size_t offset) {
  std::optional<std::uint32_t> at = lineStartingAt(offset);
  if (!at || lines_[*at].kind != Kind::Held) return;
  std::vector<std::uint64_t> touched{
      slot(lines_[*at].section, lines_[*at].keyHash)};
  erase(lines_[*at]);
  unindexErased(touched);
}

bool ProfileDoc::keptElsewhere(std::size_t offset) const {
  std::optional<std::uint32_t> at = lineStartingAt(offset);
  if (!at || lines_[*at].kind != Kind::Held) return false;
  const Line& held = lines_[*at];
  std::string scratch;
  std::string key(decodedText(keyText(held), scratch));
  bool kept = false;
  // A line that stands, or one held after it, which stays when this one goes.
  index_.forEach(slot(held.section, held.keyHash), [&](std::uint32_t line) {
    // The slot is found by hash, so the key itself is compared too.
    if (isKey(lines_[line], held.section, held.keyHash, key) ||
        (line > *at &&
         isKey(lines_[line], held.section, held.keyHash, key, Kind::Held)))
      kept = true;
  });
  return kept;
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
    index_.dropIf(s, [&](std::uint32_t line) {
      // Other lines sharing the slot stay. The test reads lines_, so it must run while the indexed
      // lines still exist.
      return lines_[line].kind != Kind::Key && lines_[line].kind != Kind::Held;
    });
}

bool ProfileDoc::wantsCompaction() const {
  // With a 100-byte body, 50 erased bytes are enough and 49 are not. The first test keeps an empty
  // body, where 0 >= 0 holds, from asking for a rewrite.
  return erasedBytes_ > 0 && erasedBytes_ * 2 >= bytes_.size() - bodyStart_;
}

std::optional<std::size_t> ProfileDoc::unendedTail() const {
  // Testing lines_ first keeps back() off an empty string.
  if (lines_.empty() || bytes_.back() == '\n') return std::nullopt;
  return lines_.back().offset;
}

void ProfileDoc::cutTail(std::size_t at) {
  std::vector<std::uint64_t> touched;
  while (!lines_.empty() && lines_.back().offset >= at) {
    Line& line = lines_.back();
    if (line.kind == Kind::Held) erasedBytes_ -= line.length + line.end;
    if (line.kind == Kind::Key || line.kind == Kind::Held) {
      touched.push_back(slot(line.section, line.keyHash));
      // Any kind but Key or Held makes unindexErased() drop the entry, which has to happen before
      // pop_back() takes the line away.
      line.kind = Kind::Blank;
    }
    if (line.kind == Kind::Erased) erasedBytes_ -= line.length + line.end;
    unindexErased(touched);
    touched.clear();
    lines_.pop_back();
  }
  // Without the test, resize() would pad a shorter document with zero bytes.
  if (at < bytes_.size()) bytes_.resize(at);
}

}  // namespace win16::detail
