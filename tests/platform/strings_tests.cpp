// wsprintf: every format the platform knows, fields and flags, and the
// limit of its output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace {

// Checks wsprintf by comparing both the text it writes and the length it returns, which leaves out
// the NUL. Each table row pairs the expected text with a captureless lambda that makes the call,
// because the number and types of the arguments differ from row to row and could not be stored as
// plain data. Two further tests cover the cut at the output limit and the order in which arguments
// are taken.
struct FormatCase {
  const char* expected;
  int (*format)(char* out);
};

// Plain numbers wrap to 16 bits: 40000 comes out as 40000 - 65536 = -25536. The width counts the
// sign and the 0x prefix, so -42 in "%05d" gives -0042. A "-" flag overrides "0", a precision adds
// zeros before the width adds spaces, and "#" puts no prefix on zero.
TEST(Wsprintf, FormatsTable) {
  const std::vector<FormatCase> cases = {
      {"plain text", [](char* b) { return wsprintf(b, "plain text"); }},
      {"", [](char* b) { return wsprintf(b, ""); }},
      {"Delete Readonly file: C:\\A.TXT ?",
       [](char* b) {
         return wsprintf(b, "Delete Readonly file: %s ?", "C:\\A.TXT");
       }},
      {"-5 7", [](char* b) { return wsprintf(b, "%d %i", -5, 7); }},
      {"0", [](char* b) { return wsprintf(b, "%d", 0); }},
      // Without "l" a number is a 16-bit int.
      {"65535", [](char* b) { return wsprintf(b, "%u", -1); }},
      {"-25536", [](char* b) { return wsprintf(b, "%d", 40000); }},
      {"-32768 32767",
       [](char* b) { return wsprintf(b, "%d %d", -32768, 32767); }},
      {"ffff", [](char* b) { return wsprintf(b, "%x", -1); }},
      // With "l" it is a 32-bit long.
      {"40000 -70000",
       [](char* b) { return wsprintf(b, "%ld %li", 40000, -70000); }},
      {"-2147483648",
       [](char* b) {
         // The cast gives the lowest 32-bit long as a signed value, which a plain literal of that
         // size would not be.
         return wsprintf(b, "%ld", static_cast<LONG>(0x80000000u));
       }},
      {"4294967295", [](char* b) { return wsprintf(b, "%lu", 0xFFFFFFFFu); }},
      {"12345678 ABCDEF01",
       [](char* b) { return wsprintf(b, "%lx %lX", 0x12345678, 0xABCDEF01u); }},
      {"ff BEEF", [](char* b) { return wsprintf(b, "%x %X", 255, 0xBEEF); }},
      {"0xff 0XFF 0",
       [](char* b) { return wsprintf(b, "%#x %#X %#x", 255, 255, 0); }},
      {"Z!", [](char* b) { return wsprintf(b, "%c%c", 'Z', '!'); }},
      {"100%", [](char* b) { return wsprintf(b, "%d%%", 100); }},
      {"[   42]", [](char* b) { return wsprintf(b, "[%5d]", 42); }},
      {"[42   ]", [](char* b) { return wsprintf(b, "[%-5d]", 42); }},
      {"[00042]", [](char* b) { return wsprintf(b, "[%05d]", 42); }},
      {"[-0042]", [](char* b) { return wsprintf(b, "[%05d]", -42); }},
      {"[42   ]", [](char* b) { return wsprintf(b, "[%-05d]", 42); }},
      {"[0x00ff]", [](char* b) { return wsprintf(b, "[%#06x]", 255); }},
      {"[  007]", [](char* b) { return wsprintf(b, "[%5.3d]", 7); }},
      {"[ab]", [](char* b) { return wsprintf(b, "[%.2s]", "abcdef"); }},
      {"[     abc]", [](char* b) { return wsprintf(b, "[%8.3s]", "abcdef"); }},
      {"[abc     ]", [](char* b) { return wsprintf(b, "[%-8s]", "abc"); }},
      {"[abcdef]", [](char* b) { return wsprintf(b, "[%2s]", "abcdef"); }},
      {"[  x]", [](char* b) { return wsprintf(b, "[%3c]", 'x'); }},
      // A "%" before a character that is no format puts out the character.
      {"q-y", [](char* b) { return wsprintf(b, "%q-%y"); }},
      {"end %", [](char* b) { return wsprintf(b, "end %"); }},
      {"(null)",
       [](char* b) { return wsprintf(b, "%s", static_cast<char*>(nullptr)); }},
      {"\xC3\xA9t\xC3\xA9",
       [](char* b) { return wsprintf(b, "%s", "\xC3\xA9t\xC3\xA9"); }},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.expected);
    char buf[256];
    // The filler is not zero, so the text ends in the right place only if wsprintf writes the NUL
    // itself.
    std::memset(buf, '#', sizeof buf);
    const int n = c.format(buf);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
  }
}

// The output holds the longest path Linux names and 1,024 bytes of words:
// 5,120 bytes with its NUL.
TEST(Wsprintf, OutputStopsAt5120BytesWithItsNul) {
  const std::string big(8000, 'b');
  // The buffer is larger than the limit and the source text is too, so a write beyond 5120 bytes
  // would land in the filler and show at index 5120.
  std::vector<char> buf(10000, '#');
  EXPECT_EQ(wsprintf(buf.data(), "%s", big.c_str()), 5119);
  EXPECT_EQ(buf[5118], 'b');
  EXPECT_EQ(buf[5119], '\0');
  EXPECT_EQ(buf[5120], '#');

  std::fill(buf.begin(), buf.end(), '#');
  // The limit holds for padding as well: the field would run to 99999 characters, so the output is
  // cut inside its spaces, before the 5 and the "y".
  EXPECT_EQ(wsprintf(buf.data(), "x%99999dy", 5), 5119);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(buf[5119], '\0');
  EXPECT_EQ(buf[5120], '#');

  // A box's text with the longest path comes out whole.
  const std::string path = "/" + std::string(4094, 'p');
  std::fill(buf.begin(), buf.end(), '#');
  // The path has 4095 bytes and the words around it 17 and 19, together 4131, well under the 5119
  // that fit.
  const std::string text = "Unable to delete " + path + " -- Reason Unknown!";
  EXPECT_EQ(wsprintf(buf.data(), "Unable to delete %s -- Reason Unknown!",
                     path.c_str()),
            static_cast<int>(text.size()));
  EXPECT_EQ(std::string(buf.data()), text);
}

TEST(Wsprintf, ArgumentsAreTakenInOrderAcrossTypes) {
  char buf[128];
  // The 70000 needs more than 16 bits and stands between smaller arguments, so the "c" and "end"
  // after it come out right only if each format takes exactly its own argument.
  EXPECT_EQ(wsprintf(buf, "%s=%d,%ld,%c,%s", "k", 1, 70000, 'c', "end"), 15);
  EXPECT_STREQ(buf, "k=1,70000,c,end");
}

}  // namespace
