#include "ptx/lexer.h"

#include <cstdlib>
#include <string>

#include "ptx/parse_error.h"

namespace cpudev::ptx {

namespace {

bool isIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '%';
}
bool isIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    while (true) {
      skipSpaceAndComments();
      Token token;
      token.line = line_;
      token.begin = static_cast<uint32_t>(pos_);
      if (pos_ >= text_.size()) {
        token.end = token.begin;
        tokens.push_back(token);
        return tokens;
      }
      char c = text_[pos_];
      if (isIdentStart(c) || (c == '.' && pos_ + 1 < text_.size() && isIdentChar(text_[pos_ + 1]) &&
                              !isDigit(text_[pos_ + 1]))) {
        lexWord(token);
      } else if (isDigit(c)) {
        lexNumber(token);
      } else if (c == '"') {
        lexString(token);
      } else if (std::string_view(",;:[]{}()<>+-@!|=").find(c) != std::string_view::npos) {
        token.kind = TokenKind::Punct;
        token.punct = c;
        ++pos_;
      } else {
        fail(std::string("unexpected character '") + printable(c) + "'");
      }
      token.end = static_cast<uint32_t>(pos_);
      token.text = text_.substr(token.begin, token.end - token.begin);
      tokens.push_back(token);
    }
  }

 private:
  static std::string printable(char c) {
    if (c >= 0x20 && c < 0x7f) return std::string(1, c);
    static const char* digits = "0123456789abcdef";
    unsigned char u = static_cast<unsigned char>(c);
    return std::string("\\x") + digits[u >> 4] + digits[u & 15];
  }

  [[noreturn]] void fail(const std::string& what) {
    failAt(ErrorCode::Syntax, line_, what, std::string(lineText(text_, line_)));
  }

  void skipSpaceAndComments() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        uint32_t startLine = line_;
        pos_ += 2;
        while (pos_ + 1 < text_.size() && !(text_[pos_] == '*' && text_[pos_ + 1] == '/')) {
          if (text_[pos_] == '\n') ++line_;
          ++pos_;
        }
        if (pos_ + 1 >= text_.size()) {
          line_ = startLine;
          fail("unterminated comment");
        }
        pos_ += 2;
      } else {
        return;
      }
    }
  }

  // An identifier with its ".suffix" and "::suffix" parts.
  void lexWord(Token& token) {
    token.kind = TokenKind::Word;
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (isIdentChar(c)) {
        ++pos_;
      } else if (c == '.' && pos_ + 1 < text_.size() && isIdentChar(text_[pos_ + 1])) {
        pos_ += 2;
      } else if (c == ':' && pos_ + 2 < text_.size() && text_[pos_ + 1] == ':' &&
                 isIdentChar(text_[pos_ + 2])) {
        pos_ += 3;
      } else {
        break;
      }
    }
  }

  void lexNumber(Token& token) {
    size_t start = pos_;
    auto peekAt = [&](size_t i) { return i < text_.size() ? text_[i] : '\0'; };
    char second = peekAt(start + 1);
    if (text_[start] == '0' && (second == 'f' || second == 'F' || second == 'd' || second == 'D')) {
      unsigned digits = (second == 'f' || second == 'F') ? 8 : 16;
      uint64_t bits = 0;
      pos_ = start + 2;
      for (unsigned i = 0; i < digits; ++i) {
        int v = hexValue(peekAt(pos_));
        if (v < 0) fail("a float literal 0" + std::string(1, second) + " needs " +
                        std::to_string(digits) + " hex digits");
        bits = (bits << 4) | static_cast<uint64_t>(v);
        ++pos_;
      }
      token.kind = digits == 8 ? TokenKind::HexF32 : TokenKind::HexF64;
      token.bits = bits;
      endOfNumber();
      return;
    }
    token.kind = TokenKind::Integer;
    if (text_[start] == '0' && (second == 'x' || second == 'X' || second == 'b' || second == 'B')) {
      unsigned shift = (second == 'x' || second == 'X') ? 4 : 1;
      int radix = shift == 4 ? 16 : 2;
      pos_ = start + 2;
      if (hexValue(peekAt(pos_)) < 0 || hexValue(peekAt(pos_)) >= radix) fail("malformed number");
      token.bits = accumulate(radix);
    } else {
      // Decimal, octal (leading 0) or a decimal float.
      size_t scan = start;
      while (isDigit(peekAt(scan))) ++scan;
      char after = peekAt(scan);
      if (after == '.' || after == 'e' || after == 'E') {
        lexDecimalFloat(token, start);
        return;
      }
      pos_ = start;
      if (text_[start] == '0' && scan > start + 1) {
        ++pos_;
        token.bits = accumulate(8);
      } else {
        token.bits = accumulate(10);
      }
    }
    if (peekAt(pos_) == 'U' || peekAt(pos_) == 'u') {
      token.unsignedSuffix = true;
      ++pos_;
    }
    endOfNumber();
  }

  uint64_t accumulate(int radix) {
    uint64_t value = 0;
    while (pos_ < text_.size()) {
      int digit = hexValue(text_[pos_]);
      if (digit < 0 || (radix != 16 && !isDigit(text_[pos_]))) break;
      if (digit >= radix) fail("digit '" + std::string(1, text_[pos_]) + "' in a base-" +
                               std::to_string(radix) + " number");
      uint64_t next = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
      if (value > (~uint64_t{0} - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(radix)) {
        fail("integer literal does not fit in 64 bits");
      }
      value = next;
      ++pos_;
    }
    return value;
  }

  void lexDecimalFloat(Token& token, size_t start) {
    pos_ = start;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !isDigit(text_[pos_])) fail("malformed float literal");
      while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    }
    std::string literal(text_.substr(start, pos_ - start));
    token.kind = TokenKind::DecimalFloat;
    token.value = std::strtod(literal.c_str(), nullptr);
    endOfNumber();
  }

  void endOfNumber() {
    if (pos_ < text_.size() && (isIdentChar(text_[pos_]) || text_[pos_] == '.')) {
      fail("malformed number");
    }
  }

  void lexString(Token& token) {
    token.kind = TokenKind::String;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (text_[pos_] == '\n') fail("unterminated string");
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      ++pos_;
    }
    if (pos_ >= text_.size()) fail("unterminated string");
    ++pos_;
  }

  std::string_view text_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text) { return Lexer(text).run(); }

std::string_view lineText(std::string_view text, uint32_t line) {
  size_t pos = 0;
  for (uint32_t current = 1; current < line; ++current) {
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return {};
    ++pos;
  }
  size_t end = text.find('\n', pos);
  std::string_view result = text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
  while (!result.empty() && (result.back() == '\r' || result.back() == ' ' || result.back() == '\t')) {
    result.remove_suffix(1);
  }
  while (!result.empty() && (result.front() == ' ' || result.front() == '\t')) result.remove_prefix(1);
  return result;
}

}  // namespace cpudev::ptx
