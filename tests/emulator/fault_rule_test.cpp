#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "emulator/fault_rule.h"
#include "support/temp_dir.h"

namespace {

using emu::FaultRequest;
using emu::FaultRule;
using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;

FaultRule Rule(const std::string& text) {
  FaultRule rule;
  std::string error;
  EXPECT_TRUE(FaultRule::FromText(text, &rule, &error)) << text << ": " << error;
  return rule;
}

FaultRequest Command(std::uint32_t number, std::uint8_t opcode, std::optional<std::uint8_t> sub = std::nullopt) {
  FaultRequest r;
  r.number = number;
  r.opcode = opcode;
  r.subCommand = sub;
  return r;
}

// Which of the requests the rule strikes, one character each ('x' struck).
std::string Strikes(const FaultRule& rule, const std::vector<FaultRequest>& requests) {
  emu::FaultTally tally;
  std::string out;
  for (const FaultRequest& r : requests) out += emu::Strikes(rule, r, &tally) ? 'x' : '.';
  return out;
}

TEST(FaultRules, TheMatcherStrikesAsItsConditionsSay) {
  // Nine commands: TEST UNIT READY, INQUIRY, drive information (vendor
  // sub-command 0x12, the opcode of INQUIRY), READ(10), writing drive
  // sectors, READ(10), drive information, READ(10), READ(10).
  const std::vector<FaultRequest> commands = {
      Command(1, 0x00),       Command(2, 0x12), Command(3, 0xC4, 0x12), Command(4, 0x28), Command(5, 0xC5, 0x23),
      Command(6, 0x28),       Command(7, 0xC4, 0x12), Command(8, 0x28), Command(9, 0x28)};
  struct Case {
    std::string rule;  // as player.txt writes it
    std::string struck;
  };
  const Case cases[] = {
      {"fail 0x0500 always", "xxxxxxxxx"},
      {"at 4 fail 0x0500 once", "...x....."},
      {"at 4 fail 0x0500 always", "...x....."},
      {"from 7 vanish always", "......xxx"},
      {"from 7 vanish once", "......x.."},
      // An opcode, a vendor sub-command, and the command byte that names
      // either (what the older fault keys meant).
      {"opcode 0x12 fail 0x0500 always", ".x......."},
      {"sub-command 0x12 fail 0x0500 always", "..x...x.."},
      {"command 0x12 hang always", ".xx...x.."},
      {"opcode 0xc4 fail 0x0500 always", "..x...x.."},
      {"opcode 0x28 after 1 fail 0x0500 always", ".....x.xx"},
      {"opcode 0x28 after 1 fail 0x0500 2 times", ".....x.x."},
      {"opcode 0x28 corrupt once", "...x....."},
      {"opcode 0x28 from 5 after 1 short once", ".......x."},
      {"opcode 0x28 at 5 fail 0x0500 always", "........."},
      {"sub-command 0x23 after 1 fail 0x0500 always", "........."},
      {"sub-command 0x28 fail 0x0500 always", "........."},
      {"fail sense 0x05 0x24 0x00 3 times", "xxx......"},
      // Recovery-mode writes are not commands.
      {"recovery-write at 1 fail once", "........."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const FaultRule rule = Rule(c.rule);
    EXPECT_EQ(rule.ToText(), c.rule);
    EXPECT_EQ(Strikes(rule, commands), c.struck);
  }

  // The writes of an image stream, numbered within it.
  std::vector<FaultRequest> writes(3);
  for (std::uint32_t i = 0; i < writes.size(); ++i) {
    writes[i].recoveryWrite = true;
    writes[i].number = i + 1;
  }
  EXPECT_EQ(Strikes(Rule("recovery-write at 2 short once"), writes), ".x.");
  EXPECT_EQ(Strikes(Rule("recovery-write after 1 hang always"), writes), ".xx");
  EXPECT_EQ(Strikes(Rule("fail 0x0500 always"), writes), "...");

  // A count of times starts again with a new tally (the player opened
  // again); a once-rule stays spent in its tally.
  const FaultRule twice = Rule("opcode 0x28 fail 0x0500 2 times");
  EXPECT_EQ(Strikes(twice, commands), "...x.x...");
  EXPECT_EQ(Strikes(twice, commands), "...x.x...");
}

TEST(FaultRules, ATextThatIsNoRuleSaysWhy) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "no action"},
      {"opcode 0x28", "no action"},
      {"fail 0x0500", "how often"},
      {"fail 0x0500 sometimes", "sometimes"},
      {"fail 0x0500 0 times", "how often"},
      {"fail 0x0500 once more", "\"more\" after how often"},
      {"opcode 0x100 fail once", "opcode: a byte"},
      {"opcode fail once", "opcode: a byte"},
      {"opcode 0x28 sub-command 0x12 fail once", "one kind of request"},
      {"at 0 fail once", "at: a request number from 1"},
      {"at 3 from 4 fail once", "one number"},
      {"after 1 after 2 fail once", "twice"},
      {"after -1 fail once", "after: a count"},
      {"when 3 fail once", "\"when\" is neither a condition"},
      {"fail sense 0x10 0 0 once", "fail sense"},
      {"fail 0x10000 once", "fail: a device error code of 16 bits"},
      {"recovery-write vanish once", "not vanish"},
      {"recovery-write corrupt always", "not corrupt"},
      {"recovery-write fail 0x0500 once", "no code"},
  };
  for (const Case& c : cases) {
    FaultRule rule;
    std::string error;
    EXPECT_FALSE(FaultRule::FromText(c.text, &rule, &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
  // A code followed by "times" is a count: "fail 2 times" fails twice with
  // the default code.
  EXPECT_EQ(Rule("fail 2 times").ToText(), "fail 0x0500 2 times");
  EXPECT_EQ(Rule("  at 4   fail   once ").ToText(), "at 4 fail 0x0500 once");
}

// A player.txt of the older fault keys: what each key means as a rule.
constexpr const char* kOlderKeys =
    "capacity = 67108864\n"
    "serial = KT0123456789AB\n"
    "fault.fail-command = 0x23\n"
    "fault.fail-code = 0x0516\n"
    "fault.fail-times = 2\n"
    "fault.qualifier-7 = yes\n"
    "fault.corrupt-read-back = yes\n"
    "fault.hang-command = 0x31\n"
    "fault.vanish-at-command = 90\n"
    "fault.fail-at-command = 7\n"
    "fault.volume-busy = yes\n"
    "fault.recovery-write = short\n"
    "fault.recovery-write-at = 3\n";

std::vector<std::string> Texts(const std::vector<FaultRule>& rules) {
  std::vector<std::string> texts;
  for (const FaultRule& r : rules) texts.push_back(r.ToText());
  return texts;
}

TEST(FaultRules, OlderKeysBecomeRulesThatRoundTripThroughPlayerTxt) {
  emu::PlayerState older;
  std::string error;
  ASSERT_TRUE(emu::PlayerState::FromText(kOlderKeys, &older, &error)) << error;
  const std::vector<std::string> expected = {
      "from 90 vanish always",
      "command 0x31 hang always",
      "at 7 fail 0x0516 once",
      "command 0x23 fail 0x0507 2 times",  // qualifier 7 in place of the code's low byte
      "corrupt always",
      "recovery-write at 3 short once",
  };
  EXPECT_EQ(Texts(older.faults.Rules()), expected);
  // Written back, the older keys stay what they were.
  emu::PlayerState again;
  ASSERT_TRUE(emu::PlayerState::FromText(older.ToText(), &again, &error)) << error;
  EXPECT_EQ(again.ToText(), older.ToText());

  // The same faults in the rule form: one "fault" line each, no older key.
  emu::PlayerState rules = older;
  rules.faults = older.faults.AsRules();
  const std::string text = rules.ToText();
  for (const std::string& rule : expected) EXPECT_NE(text.find("fault = " + rule + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("fault.fail-command"), std::string::npos) << text;
  EXPECT_EQ(text.find("fault.recovery-write"), std::string::npos) << text;
  EXPECT_NE(text.find("fault.volume-busy = yes"), std::string::npos) << text;
  emu::PlayerState back;
  ASSERT_TRUE(emu::PlayerState::FromText(text, &back, &error)) << error;
  EXPECT_EQ(Texts(back.faults.Rules()), expected);
  EXPECT_EQ(back.faults.rules, rules.faults.rules);
  EXPECT_FALSE(back.faults.failCommand.has_value());
  EXPECT_TRUE(back.faults.volumeBusy);
  EXPECT_EQ(back.ToText(), text);

  // A damaged rule line is named like any other.
  EXPECT_FALSE(emu::PlayerState::FromText(std::string(kOlderKeys) + "fault = opcode 0x28 fail\n", &back, &error));
  EXPECT_NE(error.find("line 14: fault: how often"), std::string::npos) << error;
  std::string many = kOlderKeys;
  for (std::size_t i = 0; i <= emu::kMaxFaultRules; ++i) many += "fault = hang always\n";
  EXPECT_FALSE(emu::PlayerState::FromText(many, &back, &error));
  EXPECT_NE(error.find("more than 64 fault rules"), std::string::npos) << error;
}

// Two players, one armed through the older fields and one with the same
// faults as rules, answer a run of commands alike, and a fault that strikes
// once leaves each player's state the same way.
class TwoPlayers : public ::testing::Test {
 protected:
  std::shared_ptr<emu::EmulatedPlayer> Make(const std::string& name) {
    emu::PlayerState state;
    std::string error;
    EXPECT_TRUE(emu::EmulatedPlayer::Create(temp.File(name), state, true, &error)) << error;
    auto player = emu::EmulatedPlayer::Open(temp.File(name), &error);
    EXPECT_TRUE(player) << error;
    return player;
  }
  static ScsiOutcome Send(emu::EmulatedPlayer& player, std::vector<std::uint8_t> cdb, bool dataIn,
                          std::vector<std::uint8_t>* data) {
    if (!cdb.empty() && cdb[0] >= 0xC0 && cdb.size() < 16) cdb.resize(16, 0);
    ScsiCommand c;
    c.cdb = cdb.data();
    c.cdbLength = static_cast<std::uint32_t>(cdb.size());
    c.dataIn = dataIn;
    c.data = data ? data->data() : nullptr;
    c.dataLength = data ? static_cast<std::uint32_t>(data->size()) : 0;
    return player.Execute(c);
  }
  // What the host sees of an answer, and the data it read.
  static std::string Seen(const ScsiOutcome& o, const std::vector<std::uint8_t>& data) {
    std::string out = std::to_string(o.status) + " " + std::to_string(o.transferred) + " " +
                      std::to_string(o.neverCompletes) + " " + std::to_string(o.transportError) + " sense";
    for (std::uint8_t b : o.sense) out += " " + std::to_string(b);
    out += " data";
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] != (data.size() == 2048 ? 0x11 : 0)) out += " " + std::to_string(i) + "=" + std::to_string(data[i]);
    }
    return out;
  }
  TempDir temp;
};

TEST_F(TwoPlayers, OlderFieldsAndTheirRulesStrikeAlike) {
  emu::Faults older;
  older.failCommand = 0x30;
  older.failCode = 0x0516;
  older.failTimes = 2;
  older.hangCommand = 0x02;
  older.failAtCommand = 4;
  older.corruptReadBack = true;
  older.vanishAtCommand = 12;
  auto a = Make("older");
  auto b = Make("rules");
  ASSERT_TRUE(a->SetFaults(older));
  ASSERT_TRUE(b->SetFaults(older.AsRules()));
  struct Step {
    std::vector<std::uint8_t> cdb;
    bool dataIn;
    std::uint32_t length;
    std::string answer;  // what the host sees (Summary)
  };
  const Step steps[] = {
      {{0xC4, 0x30}, true, 2, "9/0516"},                                              // 1: fails (1 of 2)
      {{0x00, 0, 0, 0, 0, 0}, false, 0, "good"},                                      // 2
      {{0xC5, 0x23, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, 2048, "good"},    // 3: writes a sector
      {{0xC4, 0x30}, true, 2, "9/0516"},                                              // 4: the 4th command, once
      {{0xC4, 0x30}, true, 2, "9/0516"},                                              // 5: fails (2 of 2)
      {{0xC4, 0x30}, true, 2, "good"},                                                // 6
      {{0xC4, 0x13, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, 2048, "corrupt"},  // 7
      {{0xC4, 0x02, 0}, true, 2, "hang"},                                             // 8
      {{0x12, 0, 0, 0, 36, 0}, true, 36, "good"},                                     // 9
      {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, 512, "corrupt"},                      // 10
      {{0x12, 1, 0x99, 0, 255, 0}, true, 255, "5/2400"},                              // 11: refused
      {{0xC4, 0x30}, true, 2, "gone"},                                                // 12: the player leaves
      {{0xC4, 0x30}, true, 2, "gone"},                                                // 13
  };
  auto summary = [](const ScsiOutcome& o, const std::vector<std::uint8_t>& data) -> std::string {
    if (o.transportError != 0) return "gone";
    if (o.neverCompletes) return "hang";
    if (o.status != 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%x/%02x%02x", o.sense[2], o.sense[12], o.sense[13]);
      return buf;
    }
    const std::uint8_t written = data.size() == 2048 ? 0x11 : 0;
    const bool readBack = data.size() >= 512;
    const auto flipped = std::count_if(data.begin(), data.end(), [&](std::uint8_t byte) { return byte != written; });
    return readBack && o.transferred != 0 && flipped == 1 ? "corrupt" : "good";
  };
  int number = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("command " + std::to_string(++number));
    std::vector<std::uint8_t> da(s.length, s.length == 2048 ? 0x11 : 0), db = da;
    const ScsiOutcome oa = Send(*a, s.cdb, s.dataIn, &da);
    const ScsiOutcome ob = Send(*b, s.cdb, s.dataIn, &db);
    EXPECT_EQ(summary(oa, da), s.answer);
    EXPECT_EQ(Seen(oa, da), Seen(ob, db));
  }
  // Both struck as the older fields always did: the 4th command's fault is
  // disarmed in player.txt, the others stay armed.
  EXPECT_EQ(a->State().faults.failAtCommand, 0u);
  EXPECT_EQ(a->State().faults.Rules().size(), 4u);
  EXPECT_EQ(Texts(b->State().faults.Rules()), Texts(a->State().faults.Rules()));
  std::string error;
  emu::PlayerState saved;
  ASSERT_TRUE(emu::PlayerState::Load(b->Directory(), &saved, &error)) << error;
  EXPECT_EQ(Texts(saved.faults.rules), Texts(a->State().faults.Rules()));
}

// What only rules say: a data phase one byte short either way, a standard
// sense, a sub-command told from the opcode it shares, and a count of times
// that starts again when the player is opened while a once-rule is gone.
TEST_F(TwoPlayers, RulesShortenFailAndCountAsTheySay) {
  auto player = Make("p");
  emu::Faults faults;
  for (const char* text : {"sub-command 0x30 short once", "sub-command 0x23 short once",
                           "opcode 0x12 after 1 fail sense 0x05 0x24 0x00 1 times", "sub-command 0x12 hang always"}) {
    faults.rules.push_back(Rule(text));
  }
  ASSERT_TRUE(player->SetFaults(faults));
  std::vector<std::uint8_t> rev(2, 0);
  ScsiOutcome o = Send(*player, {0xC4, 0x30}, true, &rev);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.transferred, 1u);  // one byte of the two
  EXPECT_EQ(rev[1], 0);
  o = Send(*player, {0xC4, 0x30}, true, &rev);
  EXPECT_EQ(o.transferred, 2u);  // once only
  EXPECT_EQ(rev[1], 3);
  // The player takes one byte less than the host sends: the data phase does
  // not fit the command.
  std::vector<std::uint8_t> sector(2048, 0x11);
  o = Send(*player, {0xC5, 0x23, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, &sector);
  ASSERT_EQ(o.status, plat::sim::kScsiCheckCondition);
  EXPECT_EQ((o.sense[12] << 8) | o.sense[13], emu::code::kWrongDataPhase);
  std::vector<std::uint8_t> inquiry(36, 0);
  EXPECT_EQ(Send(*player, {0x12, 0, 0, 0, 36, 0}, true, &inquiry).status, 0);  // let pass
  o = Send(*player, {0x12, 0, 0, 0, 36, 0}, true, &inquiry);
  ASSERT_EQ(o.status, plat::sim::kScsiCheckCondition);
  EXPECT_EQ(o.sense[2], 5);
  EXPECT_EQ(o.sense[12], 0x24);
  EXPECT_EQ(Send(*player, {0x12, 0, 0, 0, 36, 0}, true, &inquiry).status, 0);  // one time only
  std::vector<std::uint8_t> info(4, 0);
  EXPECT_TRUE(Send(*player, {0xC4, 0x12, 1, 0}, true, &info).neverCompletes);

  // The once-rules are gone from player.txt; opened again, the player
  // counts its times anew.
  std::string error;
  player = emu::EmulatedPlayer::Open(player->Directory(), &error);
  ASSERT_TRUE(player) << error;
  EXPECT_EQ(Texts(player->State().faults.rules),
            (std::vector<std::string>{"opcode 0x12 after 1 fail sense 0x05 0x24 0x00 1 times",
                                      "sub-command 0x12 hang always"}));
  EXPECT_EQ(Send(*player, {0xC4, 0x30}, true, &rev).transferred, 2u);
  EXPECT_EQ(Send(*player, {0x12, 0, 0, 0, 36, 0}, true, &inquiry).status, 0);
  EXPECT_EQ(Send(*player, {0x12, 0, 0, 0, 36, 0}, true, &inquiry).status, plat::sim::kScsiCheckCondition);

  // More rules than a player.txt may hold are refused, and the faults armed
  // stay as they were.
  emu::Faults many;
  many.rules.assign(emu::kMaxFaultRules + 1, Rule("hang always"));
  EXPECT_FALSE(player->SetFaults(many, &error));
  EXPECT_NE(error.find("more than 64 fault rules"), std::string::npos) << error;
  EXPECT_EQ(player->State().faults.rules.size(), 2u);
}

}  // namespace
