// User MODE over loopback: queries, the letter table, operator letters.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio/ssl.hpp>

#include "mode_support.h"
#include "temp_dir.h"
#include "tls_cert.h"

using namespace solvane;
using namespace solvane::testing;

namespace {

constexpr const char* kGodOn = ":Solvane NOTICE %s :*** GOD MODE enabled - You have ultimate power!";
constexpr const char* kGodOff = ":Solvane NOTICE %s :*** GOD MODE disabled";
constexpr const char* kStealthOn = ":Solvane NOTICE %s :*** STEALTH MODE enabled - You are now invisible to users";
constexpr const char* kStealthOff = ":Solvane NOTICE %s :*** STEALTH MODE disabled - You are now visible";
constexpr const char* kNotOper = ":Solvane 481 %s :Permission Denied- You're not an IRC operator";

// A server notice as the operator named receives it.
std::string told(const std::string& to, const std::string& text) {
  return ":Solvane NOTICE " + to + " :*** " + text;
}

}  // namespace

TEST(UserMode, QueryAndOtherUsers) {
  Room r;
  auto alice = r.User("alice");
  auto bob = r.User("bob");
  ASSERT_TRUE(alice && bob);
  struct Case {
    const char* line;
    Lines replies;
  } cases[] = {
      {"MODE alice", {":Solvane 221 alice +"}},
      {"MODE bob", {":Solvane 502 alice :Cannot change mode for other users"}},
      {"MODE bob +i", {":Solvane 502 alice :Cannot change mode for other users"}},
      {"MODE ALICE", {":Solvane 502 alice :Cannot change mode for other users"}},
      {"MODE ALICE +i", {":Solvane 502 alice :Cannot change mode for other users"}},
      {"MODE ghost", {":Solvane 502 alice :Cannot change mode for other users"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(Exchange(*alice, tc.line), tc.replies) << tc.line;
  EXPECT_FALSE(r.Get("alice")->HasMode('i'));
  EXPECT_EQ(Drain(*bob), Lines{});
  // Before registration there is no nick to match.
  auto fresh = r.f.Connect();
  EXPECT_EQ(Exchange(*fresh, "MODE alice"), Lines{":Solvane 502 * :Cannot change mode for other users"});
}

TEST(UserMode, LetterTable) {
  Room r;
  auto alice = r.User("alice");
  ASSERT_TRUE(alice);
  const std::string echo = ":alice MODE alice :";
  const std::string unknown = ":Solvane 501 alice :Unknown MODE flag";
  struct Case {
    const char* line;
    Lines replies;
    const char* modes;  // the 221 reply afterwards
  } cases[] = {
      {"MODE alice +iw", {echo + "+i+w"}, "+iw"},
      {"MODE alice +i", {echo + "+i"}, "+iw"},  // already set: echoed again
      {"MODE alice Bx-w", {echo + "+B+x-w"}, "+Bix"},
      {"MODE alice +z", {}, "+Bix"},  // plain connection: z is never set
      {"MODE alice -z", {}, "+Bix"},
      {"MODE alice +o", {unknown}, "+Bix"},
      {"MODE alice +q", {unknown}, "+Bix"},
      {"MODE alice +r", {unknown}, "+Bix"},
      {"MODE alice -r", {unknown}, "+Bix"},
      {"MODE alice -io", {echo + "-i-o"}, "+Bx"},  // -o needs no operator
      {"MODE alice +io", {unknown, echo + "+i"}, "+Bix"},
      {"MODE alice +qé-B", {unknown, unknown, echo + "-B"}, "+ix"},  // one reply per code point
      {"MODE alice +s", {}, "+ix"},                                  // not an operator: skipped silently
      {"MODE alice -s", {echo + "-s"}, "+ix"},
      {"MODE alice -ix", {echo + "-i-x"}, "+"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(Exchange(*alice, tc.line), tc.replies) << tc.line;
    EXPECT_EQ(Exchange(*alice, "MODE alice"), Lines{std::string(":Solvane 221 alice ") + tc.modes}) << tc.line;
  }
  // An operator may set s.
  r.MakeOper("alice");
  EXPECT_EQ(Exchange(*alice, "MODE alice +s"), Lines{echo + "+s"});
  EXPECT_TRUE(r.Get("alice")->HasMode('s'));
}

TEST(UserMode, GodAndStealthWithPermission) {
  Room r;
  auto alice = r.User("alice");
  auto watcher = r.User("watcher");
  ASSERT_TRUE(alice && watcher);
  r.MakeOper("alice", "o");
  r.MakeOper("watcher", "o");
  auto a = r.Get("alice");
  const std::string echo = ":alice MODE alice :";
  struct Case {
    const char* line;
    Lines replies;  // %s: the recipient's nick
    std::vector<std::string> notices;
  } cases[] = {
      {"MODE alice +G", {kGodOn, "", echo + "+G"}, {"alice has enabled GOD MODE - Ultimate channel override powers active"}},
      {"MODE alice +G", {}, {}},  // already on: nothing
      {"MODE alice +S", {kStealthOn, "", echo + "+S"}, {"alice has enabled STEALTH MODE - Now invisible to regular users"}},
      {"MODE alice -GS",
       {kGodOff, "", kStealthOff, "", echo + "-G-S"},
       {"alice has disabled GOD MODE", "alice has disabled STEALTH MODE"}},
      {"MODE alice -S", {}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    // The sender's own lines: its notice, then its copy of the operator
    // notice (it holds o), and the echo last.
    Lines want;
    size_t n = 0;
    for (const auto& line : tc.replies) {
      if (line.empty())
        want.push_back(told("alice", tc.notices[n++]));
      else
        want.push_back(fmt::sprintf(line, "alice"));  // table rows: not compile-time formats
    }
    EXPECT_EQ(Exchange(*alice, tc.line), want);
    Lines seen;
    for (const auto& text : tc.notices) seen.push_back(told("watcher", text));
    EXPECT_EQ(Drain(*watcher), seen);
  }
  EXPECT_EQ(Exchange(*alice, "MODE alice +GS"),
            (Lines{Sprintf(kGodOn, "alice"), told("alice", "alice has enabled GOD MODE - Ultimate channel override powers active"),
                   Sprintf(kStealthOn, "alice"),
                   told("alice", "alice has enabled STEALTH MODE - Now invisible to regular users"), echo + "+G+S"}));
  EXPECT_TRUE(a->HasGodMode());
  EXPECT_TRUE(a->HasStealthMode());
  Drain(*watcher);
  // -o: the operator flag and the notice mask go, G and S stay listed but
  // no longer give their powers; the others are told.
  EXPECT_EQ(Exchange(*alice, "MODE alice -o"), Lines{echo + "-o"});
  EXPECT_EQ(Drain(*watcher), Lines{told("watcher", "alice is no longer an IRC operator")});
  EXPECT_FALSE(a->IsOper());
  EXPECT_EQ(a->GetSnomasks(), "");
  EXPECT_EQ(Exchange(*alice, "MODE alice"), Lines{":Solvane 221 alice +GS"});
  EXPECT_FALSE(a->HasGodMode());
  EXPECT_FALSE(a->HasStealthMode());
  // Now no operator: G and S are refused under either sign.
  EXPECT_EQ(Exchange(*alice, "MODE alice -G+S"), (Lines{Sprintf(kNotOper, "alice"), Sprintf(kNotOper, "alice")}));
  // Unknown letters are answered in their place among the others.
  EXPECT_EQ(Exchange(*alice, "MODE alice +qGri"),
            (Lines{":Solvane 501 alice :Unknown MODE flag", Sprintf(kNotOper, "alice"),
                   ":Solvane 501 alice :Unknown MODE flag", ":alice MODE alice :+i"}));
  // A non-operator's -o is echoed and told all the same.
  EXPECT_EQ(Exchange(*alice, "MODE alice -o"), Lines{echo + "-o"});
  EXPECT_EQ(Drain(*watcher), Lines{told("watcher", "alice is no longer an IRC operator")});
}

TEST(UserMode, PermissionsFromTheOperatorClassesFile) {
  TempDir dir;
  dir.Write("opers.json", R"({"classes": [{"name": "helper", "permissions": ["stealth_mode"]}],
                              "opers": [{"name": "carol", "class": "helper"}]})");
  auto cfg = RoomConfig();
  cfg->OperConfig.Enable = true;
  cfg->OperConfig.ConfigFile = dir.File("opers.json");
  Room r(cfg);
  auto carol = r.User("carol");
  auto dave = r.User("dave");
  auto eve = r.User("eve");
  ASSERT_TRUE(carol && dave && eve);
  r.MakeOper("carol");
  r.Get("carol")->SetOperLogin({.name = "carol", .operClass = "helper", .fromClassesFile = true});
  r.MakeOper("dave");  // no entry in the file: no permission at all
  const char* noGod = ":Solvane 481 %s :Permission Denied - You need god_mode permission";
  const char* noStealth = ":Solvane 481 %s :Permission Denied - You need stealth_mode permission";
  struct Case {
    TestClient* client;
    const char* nick;
    const char* modes;
    std::vector<const char*> replies;
  } cases[] = {
      {carol.get(), "carol", "+G", {noGod}},
      {carol.get(), "carol", "-G", {noGod}},
      {carol.get(), "carol", "+S", {kStealthOn, ":carol MODE carol :+S"}},
      {dave.get(), "dave", "+G-G+S-S", {noGod, noGod, noStealth, noStealth}},
      {eve.get(), "eve", "+G-S", {kNotOper, kNotOper}},
  };
  for (const auto& tc : cases) {
    Lines want;
    for (const char* line : tc.replies) want.push_back(fmt::sprintf(line, tc.nick));  // table rows
    EXPECT_EQ(Exchange(*tc.client, std::string("MODE ") + tc.nick + " " + tc.modes), want) << tc.nick << tc.modes;
  }
  EXPECT_FALSE(r.Get("carol")->HasMode('G'));
  EXPECT_TRUE(r.Get("carol")->HasStealthMode());
}

TEST(UserMode, TlsConnectionKeepsZ) {
  TempDir dir;
  ASSERT_TRUE(WriteSelfSignedCert(dir.File("server.crt"), dir.File("server.key")));
  auto cfg = RoomConfig();
  cfg->Server.Listen.EnableSSL = true;
  cfg->Server.Listen.SSLPort = 0;
  cfg->Server.SSL.CertFile = dir.File("server.crt");
  cfg->Server.SSL.KeyFile = dir.File("server.key");
  Room r(cfg);
  ASSERT_NE(r.f.server().SSLPort(), 0);

  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<asio::ip::tcp::socket> s(io, ctx);
  s.next_layer().connect({asio::ip::make_address("127.0.0.1"), r.f.server().SSLPort()});
  timeval tv{3, 0};  // a read that gets nothing fails instead of hanging the test
  ::setsockopt(s.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  s.handshake(asio::ssl::stream_base::client);
  asio::streambuf buf;
  auto readLine = [&]() -> std::string {
    std::error_code ec;
    asio::read_until(s, buf, "\r\n", ec);
    if (ec) return "<" + ec.message() + ">";
    std::istream in(&buf);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  asio::write(s, asio::buffer(std::string("NICK tls\r\nUSER t 0 * :T\r\n")));
  for (std::string line = readLine(); line.find(" 376 ") == std::string::npos; line = readLine())
    ASSERT_NE(line.front(), '<') << line;
  // -z leaves z set and sends nothing: the next line is the answer to the
  // query that follows it.
  asio::write(s, asio::buffer(std::string("MODE tls -z\r\nMODE tls +z\r\nMODE tls\r\n")));
  EXPECT_EQ(readLine(), ":Solvane 221 tls +z");
  asio::write(s, asio::buffer(std::string("MODE tls -zi+z\r\n")));
  EXPECT_EQ(readLine(), ":tls MODE tls :-i");
  EXPECT_TRUE(r.Get("tls")->HasMode('z'));
}
