/*
 * Tests the shell's line reader, tokenizer, variable expansion and var-option parsing, each with
 * direct inputs.
 */
#include "shell/interpreter.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "shell/variables.h"

namespace {

std::vector<std::string> ReadAll(const std::string& bytes) {
  // Serves the string as a real FILE stream; the const_cast only satisfies the signature, since
  // read mode does not write.
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  std::vector<std::string> lines;
  std::string line;
  while (ReadLine(f, line)) lines.push_back(line);
  fclose(f);
  return lines;
}

TEST(ReadLineTest, AllTerminatorsAndUnterminatedLastLine) {
  // \r\n, \r and \n each end a line, and an unterminated last line is still returned.
  EXPECT_EQ(ReadAll("a\r\nb\rc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ReadAll("x\n\ny\n"), (std::vector<std::string>{"x", "", "y"}));
  EXPECT_TRUE(ReadAll("").empty());
}

TEST(TokenizeLineTest, Cases) {
  struct Case {
    std::string line;
    Tokens tokens;
  } cases[] = {
      {"set_value   x  \"a b\"", {"set_value", "x", "a b"}},
      {"   ", {}},
      {"\"\"", {}},
      {"a\"b c\"d", {"ab c", "d"}},
      {"tab\there x", {"tab\there", "x"}},
      {"echo \"unterminated  text", {"echo", "unterminated  text"}},
  };
  // A quote pair joins its text to the surrounding characters, an empty pair gives no token, tabs
  // do not split tokens, and an unclosed quote runs to the end of the line.
  for (const Case& c : cases) EXPECT_EQ(TokenizeLine(c.line), c.tokens) << c.line;
}

TEST(ExpandVariablesTest, WholeTokensOnceAndCommentsUntouched) {
  SetVariable("xv", "$yv");
  SetVariable("yv", "5");
  // Only whole tokens are replaced, and only once, so $xv becomes $yv rather than 5; unknown names
  // stay as written.
  EXPECT_EQ(ExpandVariables({"echo", "$xv", "$", "a$yv", "$missing"}),
            (Tokens{"echo", "$yv", "$", "a$yv", "$missing"}));
  EXPECT_EQ(ExpandVariables({"#c", "$yv"}), (Tokens{"#c", "$yv"}));
}

TEST(VarOptionsTest, SplitsTrimsAndRefuses) {
  // Blanks around the name and the value are trimmed, while the inner blank is kept; a missing =
  // or a second value throws.
  ApplyVarOptions({" name = va lue ", "a==b"});
  EXPECT_EQ(LookupVariable("name"), "va lue");
  EXPECT_EQ(LookupVariable("a"), "b");
  EXPECT_THROW(ApplyVarOptions({"x"}), CommandError);
  EXPECT_THROW(ApplyVarOptions({"a=b=c"}), CommandError);
}

}  // namespace
