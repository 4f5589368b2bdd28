// PTX text to tokens. A "word" is an identifier together with its dotted suffixes
// ("ld.global.nc.f32", ".reg", "%tid.x", ".L2::256B"), because PTX writes an
// instruction's modifiers as one run of characters; the parser splits it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace cpudev::ptx {

enum class TokenKind : uint8_t {
  End,
  Word,
  Integer,       // bits: the value (64-bit two's complement); unsignedSuffix for "U"
  HexF32,        // 0fXXXXXXXX: bits are the f32 pattern
  HexF64,        // 0dXXXXXXXXXXXXXXXX: bits are the f64 pattern
  DecimalFloat,  // 1.5, 2e-3: value
  String,        // text includes the quotes
  Punct          // punct: one of , ; : [ ] { } ( ) < > + - @ ! | =
};

struct Token {
  TokenKind kind = TokenKind::End;
  char punct = 0;
  bool unsignedSuffix = false;
  uint32_t line = 0;
  uint32_t begin = 0, end = 0;  // byte offsets in the text
  uint64_t bits = 0;
  double value = 0;
  std::string_view text;

  bool is(char c) const { return kind == TokenKind::Punct && punct == c; }
  bool isWord(std::string_view w) const { return kind == TokenKind::Word && text == w; }
};

// Splits the whole text; the last token is End. Throws ParseError (Syntax) on a
// character or literal PTX does not have, or an unterminated comment or string.
std::vector<Token> tokenize(std::string_view text);

// The text of line `line` (1-based), without its newline.
std::string_view lineText(std::string_view text, uint32_t line);

}  // namespace cpudev::ptx
