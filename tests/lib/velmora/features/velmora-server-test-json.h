/* A strict JSON checker for the server's tests: RFC 8259 grammar, UTF-8
 * checked, no trailing bytes. It answers one question, "does this parse?",
 * and can read back the string values it meets, so tests compare what a
 * client would decode. */
#pragma once

#include <glib.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmora_test {

// Recursive descent over s_ with one cursor, pos_: value() dispatches on the first byte, and each
// reader moves pos_ past what it consumed or returns false, after which pos_ is meaningless.
class json_checker {
public:
  explicit json_checker(const std::string &text) : s_(text) {}

  /* TRUE when the whole text is one valid JSON value. */
  bool valid() {
    // Resetting both lets valid() run again on the same checker; strings from an earlier call are
    // dropped.
    pos_ = 0;
    strings.clear();
    // Checking the whole buffer first lets string() copy bytes at or above 0x80 unchanged.
    if (!g_utf8_validate_len(s_.data(), s_.size(), nullptr))
      return false;
    skip_ws();
    if (!value(0))
      return false;
    skip_ws();
    // Trailing text fails: in "1 2" the value ends after 1 and pos_ stops on '2'.
    return pos_ == s_.size();
  }

  /* Every string value (not member names), decoded, in document order. */
  std::vector<std::string> strings;

private:
  bool value(int depth) {
    // Containers pass depth + 1 down from 0, so any value reached at depth 65 fails, which bounds
    // the recursion; the size check is what the unchecked s_[pos_] read in number() relies on.
    if (depth > 64 || pos_ >= s_.size())
      return false;
    char c = s_[pos_];
    if (c == '{')
      return object(depth);
    if (c == '[')
      return array(depth);
    if (c == '"') {
      std::string out;
      if (!string(out))
        return false;
      strings.push_back(out);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9'))
      return number();
    return literal("true") || literal("false") || literal("null");
  }

  // Member names are decoded into a local and never reach strings; after a ',' a '"' must follow,
  // so {"a":1,} fails.
  bool object(int depth) {
    pos_++;
    skip_ws();
    if (peek('}'))
      return true;
    while (true) {
      skip_ws();
      std::string name;
      if (pos_ >= s_.size() || s_[pos_] != '"' || !string(name))
        return false;
      skip_ws();
      if (!peek(':'))
        return false;
      skip_ws();
      if (!value(depth + 1))
        return false;
      skip_ws();
      if (peek('}'))
        return true;
      if (!peek(','))
        return false;
    }
  }

  // In [1,] the value after the comma starts with ']', which value() rejects.
  bool array(int depth) {
    pos_++;
    skip_ws();
    if (peek(']'))
      return true;
    while (true) {
      skip_ws();
      if (!value(depth + 1))
        return false;
      skip_ws();
      if (peek(']'))
        return true;
      if (!peek(','))
        return false;
    }
  }

  // Entered with pos_ on the opening quote; on success pos_ sits just past the closing quote.
  bool string(std::string &out) {
    pos_++;
    while (pos_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"')
        return true;
      // Raw control bytes, a literal newline among them, fail.
      if (c < 0x20)
        return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size())
        return false;
      char e = s_[pos_++];
      switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        if (pos_ + 4 > s_.size())
          return false;
        gunichar u = 0;
        for (int i = 0; i < 4; i++) {
          gint d = g_ascii_xdigit_value(s_[pos_++]);
          if (d < 0)
            return false;
          u = u * 16 + static_cast<gunichar>(d);
        }
        if (u >= 0xd800 && u <= 0xdfff)
          return false; /* the writer never needs surrogates */
        gchar buf[6];
        out.append(buf, g_unichar_to_utf8(u, buf));
        break;
      }
      default:
        return false;
      }
    }
    return false;
  }

  // After a leading 0 no further digit is read, so in "01" only the 0 is taken and the caller then
  // fails on the 1.
  bool number() {
    size_t start = pos_;
    if (s_[pos_] == '-')
      pos_++;
    if (pos_ >= s_.size())
      return false;
    if (s_[pos_] == '0') {
      pos_++;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && g_ascii_isdigit(s_[pos_]))
        pos_++;
    } else {
      return false;
    }
    // Fraction and exponent each need at least one digit: "1." and "1e+" fail, "1e+5" passes.
    if (pos_ < s_.size() && s_[pos_] == '.') {
      pos_++;
      size_t digits = pos_;
      while (pos_ < s_.size() && g_ascii_isdigit(s_[pos_]))
        pos_++;
      if (pos_ == digits)
        return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      pos_++;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
        pos_++;
      size_t digits = pos_;
      while (pos_ < s_.size() && g_ascii_isdigit(s_[pos_]))
        pos_++;
      if (pos_ == digits)
        return false;
    }
    return pos_ > start;
  }

  bool literal(const char *word) {
    size_t n = strlen(word);
    // Near the end compare() sees fewer than n bytes, so a cut-off "tru" fails.
    if (s_.compare(pos_, n, word) != 0)
      return false;
    pos_ += n;
    return true;
  }

  bool peek(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      pos_++;
      return true;
    }
    return false;
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      pos_++;
  }

  std::string s_;
  size_t pos_ = 0;
};

/* How long a fuzz loop runs: a bounded number of rounds in the suite, or
 * VELMORA_FUZZ_SECONDS seconds when set (the long run). */
struct fuzz_budget {
  guint rounds;
  gint64 deadline = 0;
  guint done = 0;

  explicit fuzz_budget(guint default_rounds) : rounds(default_rounds) {
    if (const gchar *secs = g_getenv("VELMORA_FUZZ_SECONDS"))
      deadline = g_get_monotonic_time() + g_ascii_strtoll(secs, nullptr, 10) * G_TIME_SPAN_SECOND;
  }
  // done counts first, so rounds = 3 runs a while (b.next()) loop 3 times; with a deadline, rounds
  // is ignored and VELMORA_FUZZ_SECONDS=0 runs no rounds.
  bool next() {
    done++;
    if (deadline)
      return g_get_monotonic_time() < deadline;
    return done <= rounds;
  }
};

} // namespace velmora_test
