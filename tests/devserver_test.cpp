/*
 * Checks the development server's argument parsing, its Host and Origin checks and its token
 * generator by calling the functions directly. The tests share no state, and all but the token
 * test walk a table of inputs, so a new case is one more row.
 */
#include "devserver/server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(DevServer, ReadsItsArguments) {
  struct Case {
    std::vector<std::string> args;
    int port;
    bool test_controls;
  };
  const Case cases[] = {
      {{}, 0, false},
      {{"--port", "8765"}, 8765, false},
      {{"--test-controls", "--port", "0"}, 0, true},
  };
  for (const auto& c : cases) {
    // The ASSERT ends the test on a failed parse, because the lines after it read through the
    // result.
    auto parsed = parse_dev_server_args(c.args);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->test_controls, c.test_controls);
  }
}

TEST(DevServer, RefusesBadArguments) {
  // 65536 is one past the highest port, and "80x" begins with a valid number, so a parser that
  // stops at the first non-digit would fail here.
  const std::vector<std::string> cases[] = {
      {"--port"}, {"--port", "http"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", "80x"}, {"--tokenless"},
  };
  for (const auto& args : cases) EXPECT_FALSE(parse_dev_server_args(args)) << args.back();
}

TEST(DevServer, ServesOnlyItsOwnHostAndOrigin) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case hosts[] = {
      {"127.0.0.1:4100", true},
      {"localhost:4100", true},
      {"127.0.0.1:4101", false},
      {"127.0.0.1", false},
      {"evil.example:4100", false},
      {"localhost.evil.example:4100", false},
      {"", false},
  };
  for (const auto& h : hosts) EXPECT_EQ(dev_host_allowed(h.host, 4100), h.allowed) << h.host;

  // The host field holds a whole Origin value here; scheme and port must match, and even a
  // trailing slash is refused.
  const Case origins[] = {
      {"", true},  // same-origin requests without the header
      {"http://127.0.0.1:4100", true},
      {"http://localhost:4100", true},
      {"https://127.0.0.1:4100", false},
      {"http://127.0.0.1:4100/", false},
      {"null", false},
      {"http://evil.example", false},
  };
  for (const auto& o : origins) EXPECT_EQ(dev_origin_allowed(o.host, 4100), o.allowed) << o.host;
}

TEST(DevServer, TokensAre128RandomBits) {
  std::string a = new_dev_token(), b = new_dev_token();
  // 32 hexadecimal digits of 4 bits each make the 128 bits.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velmora
