/*
 * Checks, repairs, trims, measures and cuts UTF-8 text held in byte strings. valid_seq decides
 * what a valid sequence is: lossy replacement, the validity check and decode step through the text
 * by its answer, and trimming goes through decode. Counting and cutting look only at whether a
 * byte continues a character, so they expect valid text; shorten makes it valid with utf8_lossy
 * first. The trimming functions return views into the caller's bytes, which must outlive them.
 */
#include "base/text.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace text {

namespace {

// Length of a valid UTF-8 sequence at s[i], or 0 when invalid; `bad` gets the
// length of the maximal invalid subpart to replace.
size_t valid_seq(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t n;
  // Bounds for the second byte only. Four lead bytes narrow them: E0 and F0 to shut out overlong
  // forms, ED to shut out surrogates (U+D800 to U+DFFF), F4 to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above cannot start a sequence; `bad` stays 1, so
    // callers that go on step over just this byte.
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) {
      // The text ends inside the sequence: E2 82 at the end gives bad = 2, so both bytes become
      // one U+FFFD.
      bad = k;
      return 0;
    }
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      // The offending byte is left out of `bad`, as it may start a sequence itself: for E2 41, bad
      // is 1 and the "A" survives.
      bad = k;
      return 0;
    }
  }
  return n;
}

// Decodes the code point at s[i] (valid UTF-8 assumed), advancing i.
char32_t decode(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t bad;
  size_t n = valid_seq(s, i, bad);
  // Invalid input still advances i, so a loop over decode cannot hang, and U+FFFD is not white
  // space, so trimming stops there.
  if (n == 0) {
    i += bad;
    return 0xFFFD;
  }
  // The lead byte gives its low bits, each later byte six more: E2 9A A0 goes 0x2, 0x9A, 0x26A0.
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad;
    size_t n = valid_seq(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Fast path for ASCII runs.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad;
    size_t n = valid_seq(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!is_white_space(decode(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Steps back over continuation bytes to the lead byte, at most four bytes in all, the longest
    // UTF-8 sequence.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t j = start;
    char32_t c = decode(s, j);
    // The decoded character must end exactly at `end`. For a space followed by a stray 0x80,
    // decode stops one byte short, and without this test the broken byte would be trimmed along
    // with the space.
    if (j != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string shorten(std::string_view s, size_t max_chars) {
  // Only the head is looked at (enough bytes for max_chars + 1 characters), so a
  // huge text costs no more than a short one.
  const size_t window = max_chars * 4 + 4;
  // The window may split a character, leaving U+FFFD at the end of head. That never shows: a text
  // longer than the window has more than max_chars characters, and the cut below falls before the
  // split one.
  std::string head = utf8_lossy(s.substr(0, std::min(s.size(), window)));
  if (s.size() <= window && char_count(head) <= max_chars) return head;
  return take_chars(head, max_chars > 0 ? max_chars - 1 : 0) + "…";
}

std::string strip_ansi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 >= s.size()) break;
    char k = s[i + 1];
    if (k == '[') {
      size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
      // Leaves i on the final byte, which the loop's ++i then skips: in "\x1b[31mred" j stops at
      // the "m" (index 4) and copying resumes at 5. An unfinished sequence swallows the rest of
      // the text.
      i = j;
    } else if (k == ']') {
      size_t j = i + 2;
      while (j < s.size() && s[j] != '\x07' && !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
      // An OSC ends at BEL or at ESC and a backslash; for the latter, step onto the backslash so
      // that ++i passes both bytes.
      if (j < s.size() && s[j] == '\x1b') ++j;
      i = j;
    } else {
      i += 1;
    }
  }
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string take_chars(std::string_view s, size_t max_chars) {
  size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of the first character too many, so the last one kept has all its
      // continuation bytes.
      if (n == max_chars) break;
      ++n;
    }
  }
  return std::string(s.substr(0, i));
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view x) {
  // The size test comes first: a longer suffix would make the subtraction wrap and substr throw.
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

}  // namespace text
