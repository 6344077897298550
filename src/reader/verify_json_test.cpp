#include "reader/verify_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
  std::string bytes, json;
};

// Linux bytes: UTF-8 characters as they are, every other byte U+FFFD (an
// overlong form, a surrogate, past U+10FFFF, a character cut short), the
// characters JSON reserves and every control character escaped.
const TextCase HOST_CASES[] = {
    {"", "\"\""},
    {"a.txt", "\"a.txt\""},
    {"\"\\/", "\"\\\"\\\\/\""},
    {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
    {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
     "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
    {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
    {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"\xE2\x82x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},
    {"\x80\xBF\xFF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
};

TEST(JsonText, TakesLinuxBytesAsUtf8) {
  for (const TextCase& c : HOST_CASES) EXPECT_EQ(JsonHostText(c.bytes), c.json) << c.bytes;
}

// Code page 437 bytes: the characters the console shows for them.
const TextCase DOS_CASES[] = {
    {"A.TXT", "\"A.TXT\""},
    {"\x80\xE1\xFF.\x9B", "\"\xC3\x87\xC3\x9F\xC2\xA0.\xC2\xA2\""},
    {"A\x01\"", "\"A\\u0001\\\"\""},
};

TEST(JsonText, TakesDosNamesAsCodePage437) {
  for (const TextCase& c : DOS_CASES) EXPECT_EQ(JsonDosText(c.bytes), c.json) << c.bytes;
}

}  // namespace
