// A profile file held in memory: its bytes exactly as they are on disk, its
// lines with where each starts, and an index of its keys. The file layer
// (profile_file.cpp) turns each change into the few bytes to write in
// place: a key is erased by turning the first two bytes of its line into
// ";" and DEL (kErased: a comment every reader skips, and one that no one
// writes by hand, so it alone is dropped when the file is written whole),
// and a new key is appended at the end. Lines never move, so an offset read
// once stays good until the file is written whole (to compact it, or to move a
// section last).
//
// Format: "[section]" lines, "key=value" lines, comment lines starting with
// ";" and blank lines; LF or CR LF line ends, a leading UTF-8 byte order mark.
// Blanks around section names, keys and values are not part of them.
// Section names match without regard to ASCII case; keys match exactly,
// byte for byte. Keys and values that the format could not hold as they
// stand are stored with "%XX" escapes (see encodeProfileText).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files/key_index.h"

namespace win16::detail {

// Escapes what a key (isKey) or value cannot hold as it stands: "=", CR, LF
// and "%" anywhere, blanks at either end, and for a key a leading ";" or "[".
// Every such byte becomes "%" and two upper-case hex digits.
std::string encodeProfileText(std::string_view raw, bool isKey);
// Undoes encodeProfileText: where `stored` is what it writes, each "%" and
// two hex digits becomes that byte; any other text (a line written by hand)
// reads byte for byte as written.
std::string decodeProfileText(std::string_view stored);
// The text `stored` stands for: `stored` itself where it holds no escape,
// else its decoding, kept in `scratch`.
std::string_view decodedText(std::string_view stored, std::string& scratch);

// What one change does to the file: bytes to turn into ";" (each the start
// of a line), then text to append; or, where it cannot be done in place,
// the whole new text. A key set again while the erasure of its line is
// held back (see apply) takes that erasure over: the held line that says
// what is set is `revived` (its erasure dropped, nothing written), every
// other one is `released` (erased on the disk now, after the append, the
// key staying in its new line).
struct ProfileChange {
  std::vector<std::size_t> marks;
  std::vector<std::size_t> released;
  std::optional<std::size_t> revived;
  std::string append;
  bool whole = false;
  bool empty() const {
    return marks.empty() && released.empty() && !revived && append.empty() &&
           !whole;
  }
};

class ProfileDoc {
 public:
  ProfileDoc() = default;
  explicit ProfileDoc(std::string bytes);

  // Whether a section of this name can be written as a header that reads
  // back as the same name: no "]", CR, LF or NUL.
  static bool validSectionName(std::string_view name);

  // The file's bytes.
  const std::string& bytes() const { return bytes_; }
  // The bytes of the line starting at `offset`, without its line end.
  std::string_view lineAt(std::size_t offset) const;

  // Names of the keys of `section` in file order (a section that appears
  // under several headers is one section). Keys holding a NUL byte cannot be
  // named by callers and are left out. nullopt when there is no such section.
  std::optional<std::vector<std::string>> keys(std::string_view section) const;
  // The same names, each handed to `take` in turn until it returns false;
  // false when there is no such section. Nothing is copied for a name
  // stored as it reads.
  bool forEachKey(std::string_view section,
                  const std::function<bool(std::string_view)>& take) const;
  // The section names in file order, each once.
  std::vector<std::string> sections() const;
  // The value of the first key named `key` in `section`, or nullopt.
  std::optional<std::string> value(std::string_view section,
                                   std::string_view key) const;
  // The same as stored, "%XX" escapes and all: a view into the document,
  // good until it changes.
  std::optional<std::string_view> storedValue(std::string_view section,
                                              std::string_view key) const;

  // Plans a change; an empty change when the document holds it already.
  // Sets the first key named `key` (the others of that name are erased), or
  // adds it.
  ProfileChange planSet(std::string_view section, std::string_view key,
                        std::string_view value) const;
  ProfileChange planEraseKey(std::string_view section,
                             std::string_view key) const;
  ProfileChange planEraseSection(std::string_view section) const;
  // Applies a planned change to the document. For a whole change, the new
  // text is what wholeText gave. With `hold`, the erasures of `marks` and
  // `released` are not on the disk yet: their lines read as erased, keep
  // their bytes as the disk has them, and stay known as held until
  // wroteErasure.
  void apply(const ProfileChange& change, bool hold = false);
  // Whether the line at `offset` is erased here with its erasure held back.
  bool isHeld(std::size_t offset) const;
  // The held erasure at `offset` reached the disk.
  void wroteErasure(std::size_t offset);
  // Whether the key of the held line at `offset` is in another line that
  // stays where the held erasures are not written: one that stands, or one
  // held after it. Erasing this one then loses no key.
  bool keptElsewhere(std::size_t offset) const;
  // The whole text with `change` applied: erased lines and a torn last line
  // left out, the section `last` (where given) moved to the end, a line end
  // at the end.
  std::string wholeText(const ProfileChange& change,
                        std::optional<std::string_view> last) const;

  // Whether the erased lines are at least half of the file: time to write
  // it whole.
  bool wantsCompaction() const;
  // Where the last line starts when the file does not end with a line end;
  // nullopt when it does. Such a line reads as any other.
  std::optional<std::size_t> unendedTail() const;
  // Drops every line from `at` on (the file was cut back there).
  void cutTail(std::size_t at);

  // What an erased line starts with, and the bytes that erase the line at
  // `offset` (kErased, cut short for a line of one byte).
  static constexpr std::string_view kErased{";\x7F", 2};
  std::string_view erasureAt(std::size_t offset) const;

 private:
  // Held: a key line erased here whose erasure is not on the disk yet; it
  // stays in the index, for a write of its key to take the erasure over.
  enum class Kind : std::uint8_t { Blank, Comment, Erased, Held, Header, Key };
  static constexpr std::uint32_t kNoSection = 0xFFFFFFFFu;
  struct Line {
    std::size_t offset;
    std::uint32_t length;  // without the line end
    std::uint8_t end;      // bytes of the line end: 0, 1 (LF) or 2 (CR LF)
    Kind kind;
    std::uint32_t section;
    std::uint64_t keyHash;  // of the decoded key, Key lines only
  };
  struct Section {
    std::string name;    // as its first header spells it
    std::string folded;  // lower case, for matching
  };

  void parseFrom(std::size_t offset);
  void addLine(std::size_t offset, std::size_t length, std::size_t end);
  std::string_view content(const Line& line) const;
  std::string_view keyText(const Line& line) const;
  std::string_view valueText(const Line& line) const;
  std::optional<std::uint32_t> findSection(std::string_view name) const;
  // The line that starts at `offset`, or nullopt.
  std::optional<std::uint32_t> lineStartingAt(std::size_t offset) const;
  std::vector<std::size_t> findKeys(std::uint32_t section,
                                    std::string_view key) const;
  // The held lines (Kind::Held) of `key`, in file order.
  std::vector<std::size_t> findHeld(std::uint32_t section,
                                    std::string_view key) const;
  // The first of them in file order, without listing them.
  std::optional<std::size_t> firstKey(std::uint32_t section,
                                      std::string_view key) const;
  // Hands each of them to `take`, in no order.
  template <typename F>
  void forEachKeyLine(std::uint32_t section, std::string_view key,
                      F&& take) const;
  // Whether `line` is a key line of `section` named `key` (hash `h`).
  bool isKey(const Line& line, std::uint32_t section, std::uint64_t h,
             std::string_view key, Kind kind = Kind::Key) const;
  // Turns the line into an erased one, bytes and all.
  void erase(Line& line);
  static std::uint64_t slot(std::uint32_t section, std::uint64_t hash);
  // Whether a change may go in place: the section is the last one (or is
  // new and may be appended), and the file ends with a line end.
  bool appendable(std::optional<std::uint32_t> section) const;
  // How many bytes of kErased an erased line takes: never its line end.
  static std::size_t erasedMarkSize(const Line& line);
  // Takes the lines no longer keys out of the index at `slots`.
  void unindexErased(std::vector<std::uint64_t>& slots);
  std::string lineEnd() const;

  std::string bytes_;
  std::size_t bodyStart_ = 0;  // after a byte order mark
  std::vector<Line> lines_;
  std::size_t erasedBytes_ = 0;
  std::uint32_t lastSection_ = kNoSection;
  bool twice_ = false;  // some key may be there twice
  std::vector<Section> sections_;
  std::unordered_map<std::string, std::uint32_t>
      sectionIndex_;  // by folded name
  // Key lines by section and key hash.
  KeyIndex index_;
};

}  // namespace win16::detail
