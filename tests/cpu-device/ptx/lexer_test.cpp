// Tokens of PTX text: words with their dotted suffixes, numbers of every base and
// float spelling, punctuation, comments and line numbers.
#include <gtest/gtest.h>

#include "ptx/lexer.h"
#include "ptx/parse_error.h"

namespace cpudev::ptx {
namespace {

std::vector<Token> lex(std::string_view text) {
  std::vector<Token> tokens = tokenize(text);
  EXPECT_EQ(tokens.back().kind, TokenKind::End);
  tokens.pop_back();
  return tokens;
}

struct NumberCase {
  const char* text;
  TokenKind kind;
  uint64_t bits;
  bool unsignedSuffix;
};

class LexNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(LexNumberTest, GivesKindAndBits) {
  const NumberCase& c = GetParam();
  std::vector<Token> tokens = lex(c.text);
  ASSERT_EQ(tokens.size(), 1u) << c.text;
  EXPECT_EQ(tokens[0].kind, c.kind);
  EXPECT_EQ(tokens[0].bits, c.bits);
  EXPECT_EQ(tokens[0].unsignedSuffix, c.unsignedSuffix);
}

INSTANTIATE_TEST_SUITE_P(
    Literals, LexNumberTest,
    testing::Values(NumberCase{"0", TokenKind::Integer, 0, false}, NumberCase{"42", TokenKind::Integer, 42, false},
                    NumberCase{"42U", TokenKind::Integer, 42, true}, NumberCase{"0x1F", TokenKind::Integer, 31, false},
                    NumberCase{"0XffU", TokenKind::Integer, 255, true}, NumberCase{"017", TokenKind::Integer, 15, false},
                    NumberCase{"0b101", TokenKind::Integer, 5, false},
                    NumberCase{"18446744073709551615", TokenKind::Integer, ~uint64_t{0}, false},
                    NumberCase{"0fFF800000", TokenKind::HexF32, 0xFF800000u, false},
                    NumberCase{"0F3f800000", TokenKind::HexF32, 0x3F800000u, false},
                    NumberCase{"0d7FF8000000000001", TokenKind::HexF64, 0x7FF8000000000001ull, false}));

TEST(LexerTest, DecimalFloats) {
  std::vector<Token> tokens = lex("1.5 2e3 0.25e-2 9.0");
  ASSERT_EQ(tokens.size(), 4u);
  for (const Token& t : tokens) EXPECT_EQ(t.kind, TokenKind::DecimalFloat);
  EXPECT_EQ(tokens[0].value, 1.5);
  EXPECT_EQ(tokens[1].value, 2000.0);
  EXPECT_EQ(tokens[2].value, 0.0025);
  EXPECT_EQ(tokens[3].text, "9.0");
}

TEST(LexerTest, WordsKeepTheirSuffixes) {
  std::vector<Token> tokens = lex("@!%p1 ld.global.L2::256B.v4.f32 {%f1,_}, [%rd2+-4]; $L__BB0_2: %tid.x .reg");
  std::vector<std::string> texts;
  for (const Token& t : tokens) texts.emplace_back(t.text);
  std::vector<std::string> expected = {"@", "!", "%p1", "ld.global.L2::256B.v4.f32", "{", "%f1", ",", "_", "}", ",",
                                       "[", "%rd2", "+", "-", "4", "]", ";", "$L__BB0_2", ":", "%tid.x", ".reg"};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(tokens[0].kind, TokenKind::Punct);
  EXPECT_EQ(tokens[3].kind, TokenKind::Word);
  EXPECT_EQ(tokens[14].kind, TokenKind::Integer);
}

TEST(LexerTest, CommentsAreSkippedAndLinesCounted) {
  std::vector<Token> tokens = lex("a // one\n/* two\nthree */ b\n\n\"s\\\"q\" c");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].line, 1u);
  EXPECT_EQ(tokens[1].text, "b");
  EXPECT_EQ(tokens[1].line, 3u);
  EXPECT_EQ(tokens[2].kind, TokenKind::String);
  EXPECT_EQ(tokens[2].text, "\"s\\\"q\"");
  EXPECT_EQ(tokens[3].line, 5u);
}

TEST(LexerTest, MalformedTextThrowsASyntaxErrorWithItsLine) {
  const std::pair<const char*, unsigned> cases[] = {
      {"a\n0x", 2}, {"a\n\nb 12ab", 3}, {"\"open", 1}, {"x\n/* open", 2}, {"0b102", 1}, {"1e+", 1}, {"a\n`", 2}};
  for (const auto& [text, line] : cases) {
    try {
      tokenize(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ParseError& error) {
      EXPECT_EQ(error.code, ErrorCode::Syntax) << text;
      EXPECT_EQ(error.line, line) << text;
    }
  }
}

TEST(LexerTest, LineTextIsTrimmed) {
  EXPECT_EQ(lineText("a\n\t  mov.u32 %r1, 2;  \r\nb", 2), "mov.u32 %r1, 2;");
  EXPECT_EQ(lineText("a", 5), "");
}

}  // namespace
}  // namespace cpudev::ptx
