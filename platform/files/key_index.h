// Line numbers by a 64-bit slot, any number of them per slot: an open
// table of (tag, line) pairs, eight bytes each, probed one entry after the
// next. The tag is the slot folded to 32 bits, so a lookup may hand out a
// line of another slot: the caller checks each line it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace win16::detail {

class KeyIndex {
 public:
  // Room for `lines` lines without growing.
  void reserve(std::size_t lines) {
    if (lines * 2 > table_.size()) rebuild(lines * 2);
  }

  void add(std::uint64_t slot, std::uint32_t line) {
    if ((used_ + 1) * 2 > table_.size()) rebuild((live_ + 1) * 4);
    std::uint32_t tag = tagOf(slot);
    std::size_t i = tag & mask();
    while (table_[i].line != kEmpty && table_[i].line != kGone)
      i = (i + 1) & mask();
    if (table_[i].line == kEmpty) ++used_;
    table_[i] = Entry{tag, line};
    ++live_;
  }

  // Hands every line that may be of `slot` to `take`.
  template <typename F>
  void forEach(std::uint64_t slot, F&& take) const {
    if (table_.empty()) return;
    std::uint32_t tag = tagOf(slot);
    for (std::size_t i = tag & mask(); table_[i].line != kEmpty;
         i = (i + 1) & mask())
      if (table_[i].line != kGone && table_[i].tag == tag) take(table_[i].line);
  }

  bool mayHave(std::uint64_t slot) const {
    bool found = false;
    forEach(slot, [&](std::uint32_t) { found = true; });
    return found;
  }

  // Takes out the lines that may be of `slot` and that `drop` names.
  template <typename F>
  void dropIf(std::uint64_t slot, F&& drop) {
    if (table_.empty()) return;
    std::uint32_t tag = tagOf(slot);
    for (std::size_t i = tag & mask(); table_[i].line != kEmpty;
         i = (i + 1) & mask())
      if (table_[i].line != kGone && table_[i].tag == tag &&
          drop(table_[i].line)) {
        table_[i].line = kGone;  // a lookup goes on past it
        --live_;
      }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kGone = 0xFFFFFFFEu;
  struct Entry {
    std::uint32_t tag = 0;
    std::uint32_t line = kEmpty;
  };

  static std::uint32_t tagOf(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot ^ (slot >> 32));
  }
  std::size_t mask() const { return table_.size() - 1; }

  // A table of at least `size` entries (a power of two), with the lines
  // taken out left behind.
  void rebuild(std::size_t size) {
    std::size_t n = 16;
    while (n < size) n *= 2;
    std::vector<Entry> old(n);
    old.swap(table_);
    used_ = 0;
    live_ = 0;
    for (const Entry& e : old)
      if (e.line != kEmpty && e.line != kGone) {
        std::size_t i = e.tag & mask();
        while (table_[i].line != kEmpty) i = (i + 1) & mask();
        table_[i] = e;
        ++used_;
        ++live_;
      }
  }

  std::vector<Entry> table_;
  std::size_t used_ = 0;  // entries not empty: lines and lines taken out
  std::size_t live_ = 0;
};

}  // namespace win16::detail
