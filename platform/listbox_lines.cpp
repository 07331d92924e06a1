#include "platform/listbox_lines.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>

namespace win16::detail {
namespace {

unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Room for `more` bytes in `text`, grown by a quarter rather than doubled:
// a run's buffer stays close to what it holds.
void makeRoom(std::string& text, std::size_t more) {
  std::size_t want = text.size() + more;
  if (want > text.capacity()) text.reserve(want + want / 4);
}

}  // namespace

bool lineBefore(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = fold(static_cast<unsigned char>(a[i]));
    unsigned char cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return std::memcmp(a.data(), b.data(), n) < 0;
}

void ListLines::Run::insert(std::size_t i, std::string_view line) {
  std::size_t at = start(i);
  auto length = static_cast<std::uint32_t>(line.size());
  makeRoom(text, line.size());
  ends.reserve(ends.size() + 1);  // nothing changes if this throws
  text.insert(at, line);
  ends.insert(ends.begin() + static_cast<std::ptrdiff_t>(i),
              static_cast<std::uint32_t>(at));
  for (std::size_t j = i; j < ends.size(); ++j) ends[j] += length;
}

void ListLines::Run::erase(std::size_t i) {
  std::size_t at = start(i);
  std::uint32_t length = ends[i] - static_cast<std::uint32_t>(at);
  text.erase(at, length);
  ends.erase(ends.begin() + static_cast<std::ptrdiff_t>(i));
  for (std::size_t j = i; j < ends.size(); ++j) ends[j] -= length;
}

ListLines::Run ListLines::Run::splitFrom(std::size_t i) {
  Run tail;
  std::size_t base = start(i);
  tail.text.assign(text, base);
  for (std::size_t j = i; j < ends.size(); ++j)
    tail.ends.push_back(ends[j] - static_cast<std::uint32_t>(base));
  text.resize(base);
  text.shrink_to_fit();
  ends.resize(i);
  return tail;
}

void ListLines::Run::append(const Run& other) {
  auto base = static_cast<std::uint32_t>(text.size());
  makeRoom(text, other.text.size());
  text += other.text;
  for (std::uint32_t end : other.ends) ends.push_back(base + end);
}

std::pair<std::size_t, std::size_t> ListLines::locate(std::size_t index) const {
  std::size_t run = 0;
  while (index >= runs_[run].size()) index -= runs_[run++].size();
  return {run, index};
}

std::string_view ListLines::at(std::size_t index) const {
  auto [run, offset] = locate(index);
  return runs_[run].at(offset);
}

void ListLines::insert(std::size_t index, std::string_view line) {
  if (runs_.empty()) runs_.emplace_back();
  std::size_t run = runs_.size() - 1;
  std::size_t offset = runs_[run].size();
  if (index < size_) std::tie(run, offset) = locate(index);
  runs_[run].insert(offset, line);
  ++size_;
  if (runs_[run].size() >= 2 * kRun) {
    // Room for the new run first: a split never loses its lines.
    runs_.reserve(runs_.size() + 1);
    Run tail = runs_[run].splitFrom(kRun);
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(run) + 1,
                 std::move(tail));
  }
}

void ListLines::erase(std::size_t index) {
  auto [run, offset] = locate(index);
  Run& r = runs_[run];
  r.erase(offset);
  --size_;
  // Keep runs from thinning out: an empty run goes, and a run that fits
  // into its successor joins it.
  if (r.size() == 0) {
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run));
  } else if (run + 1 < runs_.size() &&
             r.size() + runs_[run + 1].size() <= kRun) {
    try {
      r.append(runs_[run + 1]);
    } catch (const std::bad_alloc&) {
      return;  // the runs stay apart, the lines as they are
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run) + 1);
  }
}

void ListLines::clear() {
  runs_.clear();
  size_ = 0;
}

std::size_t ListLines::sortedPlace(std::string_view line) const {
  // Lines added in order (a list filled from a sorted source) go last,
  // found with one comparison.
  if (runs_.empty() || !lineBefore(line, runs_.back().back())) return size_;
  // The first run whose last line sorts after `line` holds the place.
  auto run = std::upper_bound(
      runs_.begin(), runs_.end(), line,
      [](std::string_view l, const Run& r) { return lineBefore(l, r.back()); });
  std::size_t before = 0;
  for (auto it = runs_.begin(); it != run; ++it) before += it->size();
  if (run == runs_.end()) return before;
  // Within it, the first line that sorts after `line`.
  std::size_t low = 0;
  std::size_t high = run->size();
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    if (lineBefore(line, run->at(mid)))
      high = mid;
    else
      low = mid + 1;
  }
  return before + low;
}

std::vector<std::string> ListLines::all() const {
  std::vector<std::string> out;
  out.reserve(size_);
  forEach([&](std::string_view line) { out.emplace_back(line); });
  return out;
}

}  // namespace win16::detail
