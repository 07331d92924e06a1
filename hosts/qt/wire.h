// What a later start and the running can say to each other on the can's
// socket: one request, then one answer. Each is a frame: a mark, the length
// of what follows, a code and a list of byte strings, each its length and
// then its bytes, so that any name (with a line end in it, or thousands of
// bytes long) arrives as it was sent. Numbers are 32 bits, little endian.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

namespace vumble::qt::wire {

// What a request asks for; an answer's code is the exit status of the start
// that asked.
enum Kind : std::uint32_t {
  kOpen = 1,     // open the window; the string: the start's activation token
  kDrop = 2,     // drop these files on the can
  kList = 3,     // the trash list's lines
  kRestore = 4,  // take back the entry of this path
  kEmpty = 5,    // the menu's "Empty Trash"
};

struct Message {
  std::uint32_t code = 0;
  std::vector<std::string> strings;
};

// The most a request may hold, its frame's header aside: far more than the
// longest command line the kernel passes to a program.
inline constexpr std::uint32_t kMaxRequest = 16u << 20;
// The most an answer may hold: a full list of the longest paths.
inline constexpr std::uint32_t kMaxAnswer = 1u << 30;

// The frame of `message`; empty when it would hold more than `limit`.
QByteArray encode(const Message& message, std::uint32_t limit);

enum class Taken {
  kMore,       // the frame is not all there yet
  kDone,       // `out` holds it; its bytes have left `buffer`
  kMalformed,  // not one of our frames, or its lengths do not add up
  kTooLarge,   // it says it holds more than `limit`
};

// Takes the first frame off `buffer`.
Taken take(QByteArray& buffer, Message& out, std::uint32_t limit);

}  // namespace vumble::qt::wire
