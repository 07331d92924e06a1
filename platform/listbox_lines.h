// The lines of a list box, in runs of a few hundred: inserting, deleting and
// reaching a line by its index cost a run's length and a walk over the runs,
// never a move of the whole list, so a program that fills or empties a long
// list line by line stays linear. A run keeps its lines one after another in
// one buffer: a line costs its length and four bytes, not a string of its
// own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win16::detail {

// The sorted order: ASCII letters compared without case, then plain bytes
// to order lines that differ only in case.
bool lineBefore(std::string_view a, std::string_view b);

class ListLines {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Good until the lines next change.
  std::string_view at(std::size_t index) const;
  void insert(std::size_t index, std::string_view line);
  void erase(std::size_t index);
  void clear();

  // Where `line` goes in sorted lines: after every line that is not after
  // it.
  std::size_t sortedPlace(std::string_view line) const;

  template <typename F>
  void forEach(F&& take) const {
    for (const Run& r : runs_)
      for (std::size_t i = 0; i < r.size(); ++i) take(r.at(i));
  }
  std::vector<std::string> all() const;

 private:
  static constexpr std::size_t kRun = 128;

  struct Run {
    std::string text;                 // the lines, one after another
    std::vector<std::uint32_t> ends;  // where each ends in `text`

    std::size_t size() const { return ends.size(); }
    std::size_t start(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
    std::string_view at(std::size_t i) const {
      return std::string_view(text).substr(start(i), ends[i] - start(i));
    }
    std::string_view back() const { return at(size() - 1); }
    void insert(std::size_t i, std::string_view line);
    void erase(std::size_t i);
    // Moves the lines from `i` on into a run of their own.
    Run splitFrom(std::size_t i);
    void append(const Run& other);
  };

  std::pair<std::size_t, std::size_t> locate(std::size_t index) const;

  std::vector<Run> runs_;
  std::size_t size_ = 0;
};

}  // namespace win16::detail
