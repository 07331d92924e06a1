// A profile file held in memory: its lines exactly as they will be written,
// an index of its keys, and the text laid out from them. Reading and editing
// never touch the disk; the file layer (profile.cpp) loads and stores whole
// texts. Finding, adding and erasing a key cost the same however many keys
// the file holds.
//
// Format: "[section]" lines, "key=value" lines, comment lines starting with
// ";" and blank lines. Blanks around section names, keys and values are not
// part of them. Section names match without regard to ASCII case; keys match
// exactly, byte for byte. Keys and values that the format could not hold as
// they stand are stored with "%XX" escapes (see encodeProfileText).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace win16::detail {

// Escapes what a key (isKey) or value cannot hold as it stands: "=", CR, LF
// and "%" anywhere, blanks at either end, and for a key a leading ";" or "[".
// Every such byte becomes "%" and two upper-case hex digits.
std::string encodeProfileText(std::string_view raw, bool isKey);
// Undoes encodeProfileText: "%" followed by two hex digits becomes that byte;
// anything else reads as written.
std::string decodeProfileText(std::string_view stored);

class ProfileDoc {
 public:
  ProfileDoc() = default;
  // Parses any bytes: LF or CR LF line ends (CRs that end a line are line
  // end, not content), a leading UTF-8 byte order
  // mark, NUL bytes, a missing final line end. Lines keep their bytes; line
  // ends become LF.
  explicit ProfileDoc(std::string_view bytes);

  // Whether a section of this name can be written as a header that reads
  // back as the same name: no "]", CR, LF or NUL.
  static bool validSectionName(std::string_view name);

  // The text to write: every line followed by LF.
  const std::string& text() const { return text_; }
  // How many leading bytes of text() are the same as when markStored() was
  // last called (or the document was parsed).
  std::size_t unchangedSinceStored() const;
  void markStored();

  // Names of the keys of `section` in file order (a section that appears
  // under several headers is one section). Keys holding a NUL byte cannot be
  // named by callers and are left out. nullopt when there is no such section.
  std::optional<std::vector<std::string>> keys(std::string_view section) const;
  // The section names in file order, each once.
  std::vector<std::string> sections() const;
  // The value of the first key named `key` in `section`, or nullopt.
  std::optional<std::string> value(std::string_view section,
                                   std::string_view key) const;

  // Each returns whether the text changed.
  // Replaces the value of the first key named `key`, or adds the key after
  // the last line of the section that is not blank, or adds the section at
  // the end of the text.
  bool set(std::string_view section, std::string_view key,
           std::string_view value);
  // Deletes every line of the section holding `key`.
  bool eraseKey(std::string_view section, std::string_view key);
  // Deletes every header of the section and the lines under it.
  bool eraseSection(std::string_view section);

 private:
  // Erased lines stay in place, empty, until they are most of the document,
  // so that erasing does not move the lines after them.
  enum class Kind : std::uint8_t { Blank, Comment, Header, Key, Erased };
  static constexpr std::uint32_t kNoSection = 0xFFFFFFFFu;
  struct Line {
    std::string content;  // without the LF
    std::uint32_t section;
    Kind kind;
    std::uint64_t keyHash;  // hash of the decoded key, Key lines only
  };
  struct Section {
    std::string name;    // as its first header spells it
    std::string folded;  // lower case, for matching
  };

  void parse(std::string_view body);
  void classify(Line& line, std::uint32_t& current);
  std::string_view keyText(const Line& line) const;
  std::string_view valueText(const Line& line) const;
  std::optional<std::uint32_t> findSection(std::string_view name) const;
  std::optional<std::size_t> findKey(std::uint32_t section,
                                     std::string_view key) const;
  static std::uint64_t slot(std::uint32_t section, std::uint64_t hash);
  void indexLine(std::size_t index);
  void unindexLine(std::size_t index);
  // Where line `index` starts in text_.
  std::size_t startOf(std::size_t index) const;
  // Bytes of a line in text_: its content and LF, none once erased.
  static std::size_t bytesOf(const Line& line);
  void resized(std::size_t index, std::ptrdiff_t delta);
  void rebuildSums();
  void replaceText(std::size_t start, std::size_t length,
                   std::string_view with);
  void insertLine(std::size_t index, std::string_view content,
                  std::uint32_t section, Kind kind, std::uint64_t hash);
  void eraseLine(std::size_t index);
  void compact();

  std::string text_;
  // Sums of the lines' bytes (a binary indexed tree, from 1), so that where
  // a line starts is found without adding up every line before it.
  std::vector<std::size_t> sums_ = std::vector<std::size_t>(1, 0);
  std::size_t unchanged_ = static_cast<std::size_t>(-1);
  std::string prefix_;  // a byte order mark, kept as it was
  std::vector<Line> lines_;
  std::size_t erased_ = 0;
  std::vector<Section> sections_;
  // Key lines by section and key hash.
  std::unordered_multimap<std::uint64_t, std::uint32_t> index_;
};

}  // namespace win16::detail
