// JOIN, NAMES, PART, TOPIC and LIST over loopback.
#include <gtest/gtest.h>

#include "channel.h"
#include "channel_helpers.h"
#include "client.h"

using namespace solvane;
using namespace solvane::testing;

using Lines = std::vector<std::string>;
using Set = std::set<std::string>;

namespace {

// Reads one 353 and its 366 for channel; returns the entries, or a marker
// entry naming what was wrong.
Set readNames(TestClient& c, const std::string& nick, const std::string& symbol, const std::string& channel) {
  std::string names = c.ReadLine().value_or("<none>");
  std::string head = ":Solvane 353 " + nick + " " + symbol + " " + channel + " :";
  // rfind with position 0 can match at the start alone, which makes it a prefix test. The marker
  // is a set of one entry, so a caller comparing the result with the expected nicks fails and
  // prints the line that came instead.
  if (names.rfind(head, 0) != 0) return {"unexpected: " + names};
  std::string end = c.ReadLine().value_or("<none>");
  // The 366 has to be the very next line. A list spread over two 353 lines would end up here as
  // unexpected, so the helper suits channels whose members fit on one line. Both lines are
  // consumed, and the caller's next read starts after the list.
  if (end != ":Solvane 366 " + nick + " " + channel + " :End of /NAMES list") return {"unexpected: " + end};
  return NamesEntries(names);
}

}  // namespace

TEST(Join, CreatesTheChannelAndSendsTheJoinBurst) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  ASSERT_TRUE(alice);
  alice->Send("JOIN #Room");
  // Three lines and no 332 or 333 between JOIN and 353, because a new channel has no topic. The
  // creator is listed with "@".
  EXPECT_EQ(ReadLines(*alice, 3), (Lines{":alice!user@127.0.0.1 JOIN :#Room", ":Solvane 353 alice = #Room :@alice",
                                          ":Solvane 366 alice #Room :End of /NAMES list"}));
  EXPECT_TRUE(alice->Quiet());
  // The fixture's registry is read directly, so the test can check the stored state as well as the
  // replies. Lookup ignores case, while Name() keeps the spelling of the JOIN that created the
  // channel.
  auto room = f.registry().GetChannel("#ROOM");
  ASSERT_TRUE(room);
  EXPECT_EQ(room->Name(), "#Room");
  EXPECT_TRUE(room->HasMode('n') && room->HasMode('t'));

  // Another spelling finds the same channel; the JOIN line carries the name
  // as typed, 353 and 366 the stored name.
  auto bob = f.Registered("bob");
  ASSERT_TRUE(bob);
  bob->Send("JOIN #ROOM");
  EXPECT_EQ(bob->ReadLine().value_or(""), ":bob!user@127.0.0.1 JOIN :#ROOM");
  auto names = bob->ReadLine().value_or("");
  // The head and the entries are checked separately: the head must match exactly, while the
  // entries go into a set so that the order of alice and bob in the line does not matter.
  EXPECT_EQ(names.rfind(":Solvane 353 bob = #Room :", 0), 0u) << names;
  EXPECT_EQ(NamesEntries(names), (Set{"@alice", "bob"}));
  EXPECT_EQ(bob->ReadLine().value_or(""), ":Solvane 366 bob #Room :End of /NAMES list");
  // The relayed JOIN shows alice the spelling bob typed, not the stored "#Room".
  EXPECT_EQ(alice->ReadLine().value_or(""), ":bob!user@127.0.0.1 JOIN :#ROOM");

  // Joining a channel one is in sends nothing to anybody.
  bob->Send("JOIN #room");
  EXPECT_TRUE(bob->Quiet());
  EXPECT_TRUE(alice->Quiet());
  // Still two members after three successful or ignored JOINs, so the repeated one did not add bob
  // a second time.
  EXPECT_EQ(room->GetClientCount(), 2u);
}

TEST(Join, KeysPairWithNamesInOrder) {
  ServerFixture f;
  // The channels are made in the registry, not by a JOIN, so they have a key but no members yet.
  // Whoever joins first still gets "@", as the 353 lines below show for alice.
  for (auto [name, key] : {std::pair{"#a", "ka"}, {"#b", "kb"}}) {
    auto ch = f.registry().GetOrCreateChannel(name);
    ch->SetMode('k', true);
    // Mode and key are set by separate calls, and the mode alone refuses nobody: see #nokey at the
    // end of this test.
    ch->SetKey(key);
  }
  auto alice = f.Registered("alice");
  ASSERT_TRUE(alice);
  // One key for two names: the second name gets the empty key.
  alice->Send("JOIN #a,#b ka");
  // Three lines for #a, whose key matches, then a single 475 for #b, which has no key left to pair
  // with.
  EXPECT_EQ(ReadLines(*alice, 4), (Lines{":alice!user@127.0.0.1 JOIN :#a", ":Solvane 353 alice = #a :@alice",
                                          ":Solvane 366 alice #a :End of /NAMES list",
                                          ":Solvane 475 alice #b :Cannot join channel (+k)"}));
  // An empty key item keeps its place.
  alice->Send("JOIN #x,#b ,kb");
  // ",kb" splits into "" and "kb", so #x is paired with the empty key and #b with "kb". If empty
  // items were dropped, "kb" would go to #x and #b would answer 475 again.
  EXPECT_EQ(ReadLines(*alice, 6), (Lines{":alice!user@127.0.0.1 JOIN :#x", ":Solvane 353 alice = #x :@alice",
                                          ":Solvane 366 alice #x :End of /NAMES list", ":alice!user@127.0.0.1 JOIN :#b",
                                          ":Solvane 353 alice = #b :@alice", ":Solvane 366 alice #b :End of /NAMES list"}));
  // Mode k without a key admits a JOIN without one.
  f.registry().GetOrCreateChannel("#nokey")->SetMode('k', true);
  EXPECT_TRUE(JoinMore(*alice, "alice", "#nokey"));
  EXPECT_TRUE(alice->Quiet());
}

TEST(Join, ZeroLeavesEveryChannelThenGoesOn) {
  ServerFixture f;
  // Alice creates the channel as "#A" and bob enters it as "#a"; the PART lines below carry
  // alice's spelling to both of them.
  auto alice = JoinedClient(f, "alice", "#A");
  auto bob = JoinedClient(f, "bob", "#a");
  ASSERT_TRUE(alice && bob);
  // Bob's JOIN of #A is also waiting for alice. The PART lines can be the next ones she reads only
  // because that line is consumed by this call.
  ASSERT_TRUE(JoinMore(*alice, "alice", "#b"));
  alice->Send("JOIN 0,#c");
  auto parts = ReadLines(*alice, 2);
  // The order in which "0" leaves the two channels is left open, hence the set. The JOIN of #c is
  // read separately afterwards, since every PART has to come before it.
  EXPECT_EQ(Set(parts.begin(), parts.end()), (Set{":alice!user@127.0.0.1 PART #A :Leaving all channels",
                                                  ":alice!user@127.0.0.1 PART #b :Leaving all channels"}));
  EXPECT_EQ(ReadLines(*alice, 3), (Lines{":alice!user@127.0.0.1 JOIN :#c", ":Solvane 353 alice = #c :@alice",
                                          ":Solvane 366 alice #c :End of /NAMES list"}));
  // Bob shares just the one channel with alice, so he sees neither the PART of #b nor the JOIN of
  // #c.
  EXPECT_EQ(bob->ReadLine().value_or(""), ":alice!user@127.0.0.1 PART #A :Leaving all channels");
  EXPECT_TRUE(bob->Quiet());
  EXPECT_FALSE(f.registry().GetChannel("#b"));  // emptied and dropped
  EXPECT_TRUE(f.registry().GetChannel("#a"));   // bob is still there
  auto server = f.registry().GetClient("alice");
  ASSERT_TRUE(server);
  // Membership is also kept on the client's side. This checks that "0" removed #A and #b there
  // too, not just from the registry's channels.
  auto set = server->GetChannels();
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.count("#c"));
}

TEST(Join, NameChecks) {
  ServerFixture f;
  auto alice = f.Registered("alice");
  ASSERT_TRUE(alice);
  // One prefix character and 49 letters make 50 characters, the longest name accepted. The refused
  // case below adds a "b" and so has 51.
  std::string longest = "#" + std::string(49, 'a');
  // In the control character cases the letter after the escape must not be a hex digit: "\x01z" is
  // byte 1 and then "z", whereas a letter from a to f would be read as part of the escape.
  struct Case {
    std::string line;
    std::string reply;
  } refused[] = {
      {"JOIN room", ":Solvane 403 alice room :No such channel"},
      {"JOIN " + longest + "b", ":Solvane 403 alice " + longest + "b :No such channel"},
      {"JOIN #a\x01z", ":Solvane 403 alice #a\x01z :No such channel"},
      {"JOIN #a\x7fz", ":Solvane 403 alice #a\x7fz :No such channel"},
      {"JOIN ,", ":Solvane 403 alice  :No such channel"},  // two empty names
  };
  // One reply is read for each case, but "JOIN ," produces two. That case has to stay last, so
  // that its second reply is the next line read after the loop; anywhere else it would shift the
  // replies of the cases after it.
  for (const auto& c : refused) {
    alice->Send(c.line);
    EXPECT_EQ(alice->ReadLine().value_or("<none>"), c.reply) << c.line;
  }
  EXPECT_EQ(alice->ReadLine().value_or("<none>"), ":Solvane 403 alice  :No such channel");  // second item of ","
  EXPECT_TRUE(alice->Quiet());
  for (const std::string& name : {longest, std::string("!bang"), std::string("+plus"), std::string("&amp")})
    EXPECT_TRUE(JoinMore(*alice, "alice", name)) << name;
  // A bad name fails alone; the rest of the list is joined.
  alice->Send("JOIN room,#good");
  // Just the first line of the join burst is compared. The 353 and 366 for #good stay unread,
  // which is harmless as long as nothing more is read from alice in this test.
  EXPECT_EQ(ReadLines(*alice, 2),
            (Lines{":Solvane 403 alice room :No such channel", ":alice!user@127.0.0.1 JOIN :#good"}));
  EXPECT_FALSE(f.registry().GetChannel("room"));
}

// A channel named several times in one line (in any case) is tried once: a
// refusal is answered once and the lists matched once. "0" starts afresh;
// names that are no channel names are answered each time.
TEST(Join, ANameRepeatedInOneLineIsTriedOnce) {
  // Alice's part is to keep #b in existence, so that there is a channel to put the ban on.
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#b");
  auto bob = f.Registered("bob");
  ASSERT_TRUE(alice && bob);
  f.registry().GetChannel("#b")->AddBan("bob!*@*");
  bob->Send("JOIN #d,#D,#b,#d,#B,room,#b,ROOM");
  // Eight names give six lines: three for #d, one 474 for the first #b, and one 403 each for room
  // and ROOM. The repeats #D, #d, #B and #b add nothing, and comparing the whole list rules out
  // extra lines.
  EXPECT_EQ(bob->Barrier(),
            (Lines{":bob!user@127.0.0.1 JOIN :#d", ":Solvane 353 bob = #d :@bob",
                   ":Solvane 366 bob #d :End of /NAMES list", ":Solvane 474 bob #b :Cannot join channel (+b)",
                   ":Solvane 403 bob room :No such channel", ":Solvane 403 bob ROOM :No such channel"}));
  bob->Send("JOIN #d,0,#D,#d");
  // The first #d is silent because bob is already in it. "0" then parts it, which drops the
  // channel as he was alone there. #D is tried again because of the "0" and creates the channel
  // anew, now stored as "#D"; the last #d is a repeat.
  EXPECT_EQ(bob->Barrier(),
            (Lines{":bob!user@127.0.0.1 PART #d :Leaving all channels", ":bob!user@127.0.0.1 JOIN :#D",
                   ":Solvane 353 bob = #D :@bob", ":Solvane 366 bob #D :End of /NAMES list"}));
  // A refused JOIN is not relayed to the members of the channel that refused it.
  EXPECT_TRUE(alice->Quiet());
}

TEST(Join, ParameterAndRegistrationErrors) {
  ServerFixture f;
  // This client is connected but has not registered, so the reply addresses it as "*" in place of
  // a nick.
  auto pending = f.Connect();
  pending->Send("JOIN #x");
  EXPECT_EQ(pending->ReadLine().value_or(""), ":Solvane 451 * :You have not registered");
  auto alice = f.Registered("alice");
  ASSERT_TRUE(alice);
  alice->Send("JOIN");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":Solvane 461 alice JOIN :Not enough parameters");
  // Checked after the 451 has arrived, so the JOIN has been handled and still created nothing.
  EXPECT_FALSE(f.registry().GetChannel("#x"));
}

TEST(Join, EveryRefusalAndWhatLiftsIt) {
  ServerFixture f;
  auto owner = f.Registered("owner");
  auto carol = f.Registered("carol");
  ASSERT_TRUE(owner && carol);
  // The setup functions are lambdas without captures, which is what lets them convert to plain
  // function pointers. The reply is stored without its ":Solvane " head, so that an empty string
  // can stand for admission.
  struct Case {
    const char* channel;
    void (*setup)(Channel&);
    const char* key;
    const char* reply;  // empty: admitted
  } cases[] = {
      {"#k", [](Channel& c) { c.SetMode('k', true); c.SetKey("s3"); }, "wrong", "475 carol #k :Cannot join channel (+k)"},
      {"#k2", [](Channel& c) { c.SetMode('k', true); c.SetKey("s3"); }, "s3", ""},
      {"#l", [](Channel& c) { c.SetMode('l', true); c.SetLimit(1); }, "", "471 carol #l :Cannot join channel (+l)"},
      {"#l2", [](Channel& c) { c.SetMode('l', true); c.SetLimit(2); }, "", ""},
      {"#b", [](Channel& c) { c.AddBan("CAROL!*@*"); }, "", "474 carol #b :Cannot join channel (+b)"},
      {"#b2", [](Channel& c) { c.AddBan("~a"); }, "", "474 carol #b2 :Cannot join channel (+b)"},
      {"#b3", [](Channel& c) { c.AddBan("*!*@*"); c.AddException("carol!*@127.0.0.1"); }, "", ""},
      {"#i", [](Channel& c) { c.SetMode('i', true); }, "", "473 carol #i :Cannot join channel (+i)"},
      {"#i2", [](Channel& c) { c.SetMode('i', true); c.AddInviteException("*!user@*"); }, "", ""},
      // The first failing check answers.
      {"#all", [](Channel& c) { c.SetMode('k', true); c.SetKey("s3"); c.SetMode('l', true); c.SetLimit(1); c.SetMode('i', true); },
       "", "475 carol #all :Cannot join channel (+k)"},
      // Bans apply without any mode letter; a limit without mode l does not.
      {"#nol", [](Channel& c) { c.SetLimit(1); }, "", ""},
  };
  for (const auto& c : cases) {
    // The owner joins before setup runs, so no restriction applies to that JOIN and the channel
    // has one member when carol tries. That is why limit 1 is already full for #l while limit 2
    // leaves her a place in #l2.
    ASSERT_TRUE(JoinMore(*owner, "owner", c.channel));
    auto channel = f.registry().GetChannel(c.channel);
    ASSERT_TRUE(channel);
    c.setup(*channel);
    // With an empty key the line ends in a space, as in "JOIN #l ", which must count as no key.
    carol->Send(std::string("JOIN ") + c.channel + " " + c.key);
    if (*c.reply) {
      EXPECT_EQ(carol->ReadLine().value_or(""), std::string(":Solvane ") + c.reply) << c.channel;
      // A refusal must leave no trace: one line to carol, nothing to the owner, and no membership.
      EXPECT_TRUE(carol->Quiet()) << c.channel;
      EXPECT_TRUE(owner->Quiet()) << c.channel;
      EXPECT_FALSE(channel->HasNick("carol")) << c.channel;
    } else {
      EXPECT_EQ(carol->ReadLine().value_or(""), ":carol!user@127.0.0.1 JOIN :" + std::string(c.channel));
      // The owner's copy has to be read here, and carol's burst up to its 366 below, or the
      // leftovers would be taken for the answers of the next case.
      EXPECT_EQ(owner->ReadLine().value_or(""), ":carol!user@127.0.0.1 JOIN :" + std::string(c.channel));
      ASSERT_FALSE(ReadThrough(*carol, ":Solvane 366 carol ").empty());
    }
  }
}

TEST(Join, GodModeBypassesEveryCheckAndIsAnnounced) {
  ServerFixture f;
  auto owner = JoinedClient(f, "owner", "#vault");
  auto watcher = f.Registered("watcher");
  auto god = f.Registered("god");
  auto pretender = f.Registered("pretender");
  ASSERT_TRUE(owner && watcher && god && pretender);
  // Watcher becomes an operator without G and shows who else is told about a god-mode JOIN. Owner
  // is no operator and later reads just the JOIN.
  MakeOper(f, "watcher", "o");
  MakeOper(f, "god", "o")->SetMode('G', true);
  // G is put on the client directly, so the letter is there without the operator status it depends
  // on.
  f.registry().GetClient("pretender")->SetMode('G', true);  // G without operator status
  auto vault = f.registry().GetChannel("#vault");
  vault->SetMode('i', true);
  vault->SetMode('k', true);
  vault->SetKey("x");
  vault->SetMode('l', true);
  vault->SetLimit(1);
  vault->AddBan("*!*@*");
  god->Send("JOIN #vault");
  // God sends no key, is not invited, matches the ban and finds the channel full, yet joins. The
  // notice comes before the JOIN line.
  EXPECT_EQ(ReadLines(*god, 2), (Lines{":Solvane NOTICE god :*** GOD MODE: god bypassed restrictions to join #vault",
                                        ":god!user@127.0.0.1 JOIN :#vault"}));
  // Bypassing the checks gives no rank: god is listed without a prefix.
  EXPECT_EQ(readNames(*god, "god", "=", "#vault"), (Set{"@owner", "god"}));
  EXPECT_EQ(watcher->ReadLine().value_or(""),
            ":Solvane NOTICE watcher :*** GOD MODE: god bypassed restrictions to join #vault");
  EXPECT_EQ(owner->ReadLine().value_or(""), ":god!user@127.0.0.1 JOIN :#vault");
  // The notice goes out on every god-mode JOIN, also where nothing applied.
  god->Send("JOIN #open");
  // The rest of the burst for #open is left unread, since god is not read again below.
  EXPECT_EQ(god->ReadLine().value_or(""), ":Solvane NOTICE god :*** GOD MODE: god bypassed restrictions to join #open");
  EXPECT_EQ(watcher->ReadLine().value_or(""),
            ":Solvane NOTICE watcher :*** GOD MODE: god bypassed restrictions to join #open");
  pretender->Send("JOIN #vault x");
  // Pretender sends the right key, so the k check passes and the limit is the next to answer:
  // owner and god make two members against a limit of 1. The ban and mode i would refuse as well,
  // but the limit is checked before them.
  EXPECT_EQ(pretender->ReadLine().value_or(""), ":Solvane 471 pretender #vault :Cannot join channel (+l)");
  EXPECT_TRUE(pretender->Quiet());
  EXPECT_TRUE(watcher->Quiet());
}

TEST(Names, RankPrefixesMultiPrefixAndStealth) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#n");
  auto bob = JoinedClient(f, "bob", "#n");
  auto shade = JoinedClient(f, "shade", "#n");
  auto oper = JoinedClient(f, "oper", "#n");
  ASSERT_TRUE(alice && bob && shade && oper);
  // Oper joined last, so reading through its JOIN also clears the earlier JOIN lines of the others
  // from each queue.
  for (auto* c : {alice.get(), bob.get(), shade.get()}) ReadThrough(*c, ":oper!");
  auto channel = f.registry().GetChannel("#n");
  auto a = f.registry().GetClient("alice");
  // Alice holds operator rank from creating the channel. It is taken away so that she has exactly
  // owner and voice, giving "~" alone at first and "~+" once bob has multi-prefix.
  channel->SetRank(a, Rank::Operator, false);
  channel->SetRank(a, Rank::Owner, true);
  channel->SetRank(a, Rank::Voice, true);
  channel->SetRank(f.registry().GetClient("bob"), Rank::Halfop, true);
  MakeOper(f, "oper");
  MakeOper(f, "shade")->SetMode('S', true);

  // Without multi-prefix the highest symbol only; a stealth member is hidden
  // from ordinary users, listed for operators and for itself.
  bob->Send("NAMES #N");
  // Three of the four members: shade is missing. The request said #N, but the reply uses the
  // stored name #n.
  EXPECT_EQ(readNames(*bob, "bob", "=", "#n"), (Set{"~alice", "%bob", "oper"}));
  oper->Send("NAMES #n");
  EXPECT_EQ(readNames(*oper, "oper", "=", "#n"), (Set{"~alice", "%bob", "oper", "shade"}));
  shade->Send("NAMES #n");
  EXPECT_EQ(readNames(*shade, "shade", "=", "#n"), (Set{"~alice", "%bob", "oper", "shade"}));
  // The capability is set on the server's client object, so there is no negotiation whose replies
  // would have to be read first.
  f.registry().GetClient("bob")->SetCapability("multi-prefix", true);
  bob->Send("NAMES #n");
  EXPECT_EQ(readNames(*bob, "bob", "=", "#n"), (Set{"~+alice", "%bob", "oper"}));
  EXPECT_TRUE(bob->Quiet());

  // The channel symbol: "@" for s (over p), "*" for p.
  channel->SetMode('p', true);
  bob->Send("NAMES #n");
  // The size is enough to check the symbol too: on a wrong symbol readNames returns its single
  // marker entry, and 1 is not 3.
  EXPECT_EQ(readNames(*bob, "bob", "*", "#n").size(), 3u);
  // Mode p stays set, so the "@" in the next reply shows that s takes precedence over it.
  channel->SetMode('s', true);
  bob->Send("NAMES #n");
  EXPECT_EQ(readNames(*bob, "bob", "@", "#n").size(), 3u);

  // The stealth member still counts in LIST.
  bob->Send("LIST");
  auto list = ReadThrough(*bob, ":Solvane 323 ");
  // The row counts 4 users where NAMES showed bob 3. He gets the row despite mode s because he is
  // in the channel. Just this row is searched for, so others in the list do not matter.
  EXPECT_NE(std::find(list.begin(), list.end(), ":Solvane 322 bob #n 4 :"), list.end());
}

TEST(Names, OnlyChannelsTheSenderIsIn) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#one");
  auto bob = JoinedClient(f, "bob", "#other");
  ASSERT_TRUE(alice && bob);
  ASSERT_TRUE(JoinMore(*alice, "alice", "#two"));
  // Channels not joined and missing channels list nobody: only the end line,
  // naming the channel as asked.
  alice->Send("NAMES #other,#missing");
  // An existing channel alice is not in and a missing one get the same answer, so NAMES does not
  // tell her which of them exists.
  EXPECT_EQ(ReadLines(*alice, 2), (std::vector<std::string>{":Solvane 366 alice #other :End of /NAMES list",
                                                            ":Solvane 366 alice #missing :End of /NAMES list"}));
  EXPECT_TRUE(alice->Quiet());
  alice->Send("NAMES #other,#TWO");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":Solvane 366 alice #other :End of /NAMES list");
  // For a channel she is in, the reply carries the stored name #two although she typed #TWO.
  EXPECT_EQ(readNames(*alice, "alice", "=", "#two"), (Set{"@alice"}));
  // Without a parameter: every channel of the sender, in any order.
  alice->Send("NAMES");
  // Two channels with a 353 and a 366 each make four lines. As a set they show that all four came,
  // not in which order.
  auto lines = ReadLines(*alice, 4);
  EXPECT_EQ(Set(lines.begin(), lines.end()),
            (Set{":Solvane 353 alice = #one :@alice", ":Solvane 366 alice #one :End of /NAMES list",
                 ":Solvane 353 alice = #two :@alice", ":Solvane 366 alice #two :End of /NAMES list"}));
  EXPECT_TRUE(alice->Quiet());
  auto pending = f.Connect();
  pending->Send("NAMES #one");
  EXPECT_EQ(pending->ReadLine().value_or(""), ":Solvane 451 * :You have not registered");
}

TEST(Names, NickChangeKeepsRankAndMembership) {
  auto cfg = TestConfig();
  cfg->NickChangeNotification.ShowToEveryone = true;
  ServerFixture f(cfg);
  auto alice = JoinedClient(f, "alice", "#nk");
  auto bob = JoinedClient(f, "bob", "#nk");
  ASSERT_TRUE(alice && bob);
  // Clears bob's JOIN from alice's queue, so that the next line she reads is the NICK.
  ReadThrough(*alice, ":bob!");
  alice->Send("NICK Alicia");
  // The prefix still has the old nick, which is how the others can tell who was renamed.
  EXPECT_EQ(alice->ReadLine().value_or(""), ":alice!user@127.0.0.1 NICK :Alicia");
  EXPECT_EQ(bob->ReadLine().value_or(""), ":alice!user@127.0.0.1 NICK :Alicia");
  bob->Send("NAMES #nk");
  EXPECT_EQ(readNames(*bob, "bob", "=", "#nk"), (Set{"@Alicia", "bob"}));
  // Someone taking the old nick gains nothing from it.
  auto other = f.Registered("alice");
  // The nick is free again after the rename. Membership and rank belong to the client and not to
  // the name, so the newcomer is treated below as an outsider, while Alicia can still leave the
  // channel.
  ASSERT_TRUE(other);
  other->Send("NAMES #nk");
  EXPECT_EQ(other->ReadLine().value_or(""), ":Solvane 366 alice #nk :End of /NAMES list");
  EXPECT_TRUE(other->Quiet());
  other->Send("PART #nk");
  EXPECT_EQ(other->ReadLine().value_or(""), ":Solvane 442 alice #nk :You're not on that channel");
  alice->Send("PART #nk");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":Alicia!user@127.0.0.1 PART #nk :Leaving");
  EXPECT_EQ(bob->ReadLine().value_or(""), ":Alicia!user@127.0.0.1 PART #nk :Leaving");
  // Bob is still in the channel, so it survives alice's PART.
  EXPECT_EQ(f.registry().GetChannel("#nk")->GetClientCount(), 1u);
}

TEST(Part, RelaysToEveryMemberAndDropsEmptyChannels) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#p");
  auto bob = JoinedClient(f, "bob", "#p");
  ASSERT_TRUE(alice && bob);
  ReadThrough(*alice, ":bob!");
  ASSERT_TRUE(JoinMore(*bob, "bob", "#q"));
  bob->Send("PART #P,#q");
  // Bob is relayed his own PART in the spelling he typed, so "#P" comes back although the channel
  // was joined as "#p".
  EXPECT_EQ(ReadLines(*bob, 2), (Lines{":bob!user@127.0.0.1 PART #P :Leaving", ":bob!user@127.0.0.1 PART #q :Leaving"}));
  EXPECT_EQ(alice->ReadLine().value_or(""), ":bob!user@127.0.0.1 PART #P :Leaving");
  EXPECT_FALSE(f.registry().GetChannel("#q"));
  bob->Send("PART #p");
  // 442 and not 403, because alice still keeps #p alive after bob has left.
  EXPECT_EQ(bob->ReadLine().value_or(""), ":Solvane 442 bob #p :You're not on that channel");
  alice->Send("PART #p :see   you :later");
  // Everything after the first colon is one parameter, so its runs of spaces and its second colon
  // come through unchanged.
  EXPECT_EQ(alice->ReadLine().value_or(""), ":alice!user@127.0.0.1 PART #p :see   you :later");
  EXPECT_FALSE(f.registry().GetChannel("#p"));
  EXPECT_TRUE(alice->Quiet());
  // Bob left before alice did, so her PART is not relayed to him.
  EXPECT_TRUE(bob->Quiet());
  alice->Send("PART");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":Solvane 461 alice PART :Not enough parameters");
  auto pending = f.Connect();
  pending->Send("PART #p");
  EXPECT_EQ(pending->ReadLine().value_or(""), ":Solvane 451 * :You have not registered");
}

TEST(Topic, QueryChangeAndPermissions) {
  ServerFixture f;
  auto alice = JoinedClient(f, "alice", "#t");
  auto bob = JoinedClient(f, "bob", "#t");
  auto carol = f.Registered("carol");
  ASSERT_TRUE(alice && bob && carol);
  ReadThrough(*alice, ":bob!");
  // The rows go from the outermost check inwards: parameter count, channel name, existence,
  // membership, then the right to change. Bob passes the membership check and is refused just for
  // the change, as he is not a channel operator and mode t is set.
  struct Case {
    TestClient* who;
    const char* line;
    const char* reply;
  } errors[] = {
      {bob.get(), "TOPIC", ":Solvane 461 bob TOPIC :Not enough parameters"},
      {bob.get(), "TOPIC t", ":Solvane 403 bob t :No such channel"},
      {bob.get(), "TOPIC #missing", ":Solvane 403 bob #missing :No such channel"},
      {carol.get(), "TOPIC #t", ":Solvane 442 carol #t :You're not on that channel"},
      {bob.get(), "TOPIC #t", ":Solvane 331 bob #t :No topic is set"},
      {bob.get(), "TOPIC #t :mine", ":Solvane 482 bob #t :You're not channel operator"},
  };
  for (const auto& c : errors) {
    c.who->Send(c.line);
    EXPECT_EQ(c.who->ReadLine().value_or(""), c.reply) << c.line;
  }
  // Bob's refused change must not have touched the stored topic.
  EXPECT_EQ(f.registry().GetChannel("#t")->Topic(), "");
  alice->Send("TOPIC #T :Hello   world");
  EXPECT_EQ(alice->ReadLine().value_or(""), ":alice!user@127.0.0.1 TOPIC #T :Hello   world");
  EXPECT_EQ(bob->ReadLine().value_or(""), ":alice!user@127.0.0.1 TOPIC #T :Hello   world");
  bob->Send("TOPIC #t");
  EXPECT_EQ(bob->ReadLine().value_or(""), ":Solvane 332 bob #t :Hello   world");
  EXPECT_TRUE(bob->Quiet());  // no 333 for a query

  // A joiner gets 332 and 333 with the setter and the time.
  auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  carol->Send("JOIN #t");
  // The three lines are the JOIN, 332 and 333, in that order; the names list follows the topic.
  auto burst = ReadLines(*carol, 3);
  EXPECT_EQ(burst[1], ":Solvane 332 carol #t :Hello   world");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(burst[2], m, std::regex(":Solvane 333 carol #t alice (\\d+)"))) << burst[2];
  EXPECT_LE(std::abs(std::stoll(m[1]) - before.count()), 5);
  EXPECT_EQ(carol->ReadLine().value_or("").rfind(":Solvane 353 carol = #t :", 0), 0u);

  // Without mode t anyone in the channel may change it; an empty text clears it.
  f.registry().GetChannel("#t")->SetMode('t', false);
  // The colon makes this a change to an empty text. Without it, "TOPIC #t" would be a query, as
  // above.
  bob->Send("TOPIC #t :");
  EXPECT_EQ(bob->Expect(":bob!.*"), ":bob!user@127.0.0.1 TOPIC #t :");
  // Carol's JOIN was still waiting for bob. Expect passes over it, and Skipped shows that it was
  // the one line in between.
  EXPECT_EQ(bob->Skipped(), Lines{":carol!user@127.0.0.1 JOIN :#t"});
  EXPECT_EQ(alice->Expect(":bob!.*"), ":bob!user@127.0.0.1 TOPIC #t :");
  auto dave = f.Registered("dave");
  ASSERT_TRUE(dave);
  dave->Send("JOIN #t");
  // The 353 comes straight after the JOIN: a cleared topic sends neither 332 nor 333, just as in a
  // channel that never had one.
  auto plain = ReadLines(*dave, 2);
  EXPECT_EQ(plain[1].rfind(":Solvane 353 dave = #t :", 0), 0u) << plain[1];
}

TEST(List, ShowsChannelsAndHidesSecretOnes) {
  auto cfg = TestConfig();
  // The rows are compared as a complete set below, so a channel joined automatically at
  // registration would appear as an extra 322 and fail the test.
  cfg->Channels.AutoJoin = std::nullopt;
  ServerFixture f(cfg);
  auto alice = JoinedClient(f, "alice", "#pub");
  ASSERT_TRUE(alice);
  ASSERT_TRUE(JoinMore(*alice, "alice", "#sec"));
  f.registry().GetChannel("#pub")->SetTopic("open  house", "alice");
  f.registry().GetChannel("#sec")->SetMode('s', true);
  auto outsider = f.Connect();  // registration is not required
  auto oper = f.Registered("oper");
  ASSERT_TRUE(oper);
  MakeOper(f, "oper");
  // The three cases cover both ways to see a secret channel: alice is a member of #sec, oper is
  // not a member but an operator, and outsider is neither.
  struct Case {
    TestClient* who;
    std::string nick;
    bool seesSecret;
  } cases[] = {{outsider.get(), "*", false}, {alice.get(), "alice", true}, {oper.get(), "oper", true}};
  for (const auto& c : cases) {
    c.who->Send("LIST :ignored words");
    auto lines = ReadThrough(*c.who, ":Solvane 323 ");
    // This must stop the test on a short reply: the row range below drops the first and last line,
    // and with fewer than two lines its start would lie beyond its end.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), ":Solvane 321 " + c.nick + " Channel :Users  Name");
    EXPECT_EQ(lines.back(), ":Solvane 323 " + c.nick + " :End of /LIST");
    Set rows(lines.begin() + 1, lines.end() - 1);
    // The double space in the topic must survive in the row. The count is 1 because alice is the
    // sole member of both channels.
    Set want{":Solvane 322 " + c.nick + " #pub 1 :open  house"};
    if (c.seesSecret) want.insert(":Solvane 322 " + c.nick + " #sec 1 :");
    EXPECT_EQ(rows, want) << c.nick;
  }
}
