// The rules of the cards apart from their views: the System card's state view, state word and
// port, the Options card's interval and defaults, the log file names, and the support message.
#include <gtest/gtest.h>

#include "applet/logbox.h"
#include "applet/optionsform.h"
#include "applet/supportform.h"
#include "applet/systemform.h"

using namespace bvk::applet;

TEST(SystemForm, StateViews) {
  struct Case {
    int state;
    int text, lamp304, lamp306;
    bool start, stop, enabled;
  };
  // Stopped (1) and paused (7) share lamps, checks and enablement and differ only in text. Running
  // (4) checks Start and lights the second lamp instead. Not installed (-1) disables both buttons.
  const Case cases[] = {
      {-1, 4001, kLampOff, kLampOff, false, false, false},
      {1, 4002, kLampStopped, kLampOff, false, true, true},
      {7, 4004, kLampStopped, kLampOff, false, true, true},
      {4, 4003, kLampOff, kLampRunning, true, false, true},
  };
  for (const Case& c : cases) {
    auto view = StateViewOf(c.state);
    ASSERT_TRUE(view) << c.state;
    EXPECT_EQ(view->textId, c.text);
    EXPECT_EQ(view->lamp304, c.lamp304);
    EXPECT_EQ(view->lamp306, c.lamp306);
    EXPECT_EQ(view->startChecked, c.start);
    EXPECT_EQ(view->stopChecked, c.stop);
    EXPECT_EQ(view->enabled, c.enabled);
  }
  // These states have no entry, and StateViewOf returns nullopt for them.
  for (int pending : {2, 3, 5, 6}) EXPECT_FALSE(StateViewOf(pending)) << pending;
}

TEST(SystemForm, StateReplies) {
  struct Case {
    const char* reply;
    int current, state;
  };
  // After the tag, blanks are skipped and the word is matched without regard to case. A reply
  // without the tag, including an empty one, returns current unchanged.
  const Case cases[] = {
      {"  BrantovikNntp:  Running\r\n", 1, 4},
      {"BrantovikNntp: stopped\r\n", 4, 1},
      {"BrantovikNntp:PAUSED", 4, 7},
      {"  BrantovikNntp:  Pending\r\n", 4, 4},  // any other word keeps the state
      {"500 Unknown command\r\n", 1, 1},
      {"", 7, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStateReply(c.reply, c.current), c.state) << c.reply;
}

TEST(SystemForm, SavedPorts) {
  struct Case {
    const char* text;
    std::optional<int> port;
  };
  // "65536" reads all five digits and ends with value 65536, above the limit, so it gives nullopt.
  // Zero and non-digits fall back to 119.
  const Case cases[] = {{"563", 563}, {"0", 119}, {"", 119}, {"abc", 119}, {"12ab", 119},
                        {"65535", 65535}, {"65536", std::nullopt}, {"70000", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(SavedPort(c.text), c.port) << c.text;
}

TEST(OptionsForm, IntervalShownOnlyInAUnitThatDividesExactly) {
  struct Case {
    uint32_t minutes;
    Interval shown;
  };
  // These cases pin the unit chosen: 180 shows as 3 hours and 1440 as 24 hours rather than one
  // day. 1500, though a whole 25 hours, stays in minutes, and 2880 shows as 2 days.
  const Case cases[] = {
      {60, {60, kUnitMinutes}},   {90, {90, kUnitMinutes}},   {180, {3, kUnitHours}},
      {1440, {24, kUnitHours}},   {1500, {1500, kUnitMinutes}}, {2880, {2, kUnitDays}},
      {0, {0, kUnitMinutes}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntervalOf(c.minutes), c.shown) << c.minutes;
    // Saving what is shown gives the setting back.
    if (c.minutes > 0) {
      EXPECT_EQ(SavedInterval(std::to_string(c.shown.number), c.shown.unit), c.minutes) << c.minutes;
    }
  }
}

TEST(OptionsForm, SavedNumbersAndDefaults) {
  EXPECT_EQ(SavedInterval("2", kUnitDays), 2880u);
  // Zero and an empty field both save 180 minutes, not 0.
  EXPECT_EQ(SavedInterval("0", kUnitHours), 180u);
  EXPECT_EQ(SavedInterval("", kUnitMinutes), 180u);
  EXPECT_EQ(NumberOr("", 1000), 1000u);
  EXPECT_EQ(NumberOr("0", 5), 5u);
  // Only the leading digits count, so "12x" gives 12. Zero and empty give the fallback.
  EXPECT_EQ(NumberOr("12x", 5), 12u);
  // A number too big for 32 bits saturates at UINT32_MAX instead of wrapping.
  EXPECT_EQ(FieldNumber("99999999999"), UINT32_MAX);
}

TEST(LogBox, FileNames) {
  struct Case {
    const char* name;
    std::optional<int> number;
  };
  // A name needs the given letter, then exactly six digits forming a real date, then .txt in any
  // case. Month 13, 31 February and a seventh digit all fail.
  const Case cases[] = {
      {"n981009.txt", 981009}, {"n000105.txt", 105},    {"n250101.TXT", 250101},
      {"n99xx01.txt", std::nullopt}, {"notes.txt", std::nullopt}, {"n981301.txt", std::nullopt},
      {"n980231.txt", std::nullopt}, {"x981009.txt", std::nullopt}, {"n9810091.txt", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LogFileNumber(c.name, 'n'), c.number) << c.name;
  EXPECT_EQ(LogFileName('n', 105), "n000105.txt");
}

TEST(LogBox, YearsAndTexts) {
  // Two-digit years from 80 up fall in the 1900s and those below 80 in the 2000s. So 791231 is
  // 2079, and LogSortKey puts 250101 after 991231.
  EXPECT_EQ(LogYear(250101), 2025);
  EXPECT_EQ(LogYear(991231), 1999);
  EXPECT_EQ(LogYear(791231), 2079);
  EXPECT_EQ(LogYear(800101), 1980);
  EXPECT_GT(LogSortKey(250101), LogSortKey(991231));
  EXPECT_EQ(LogEntryText(981011).toStdString(), "Sunday, 11. Oct 1998");
  EXPECT_EQ(LogEntryText(981009).toStdString(), "Friday, 9. Oct 1998");
  EXPECT_EQ(LogEntryText(250101).toStdString(), "Wednesday, 1. Jan 2025");
}

TEST(LogBox, ViewerProgram) {
  // The same program name in either case, and an empty name, all map to xdg-open. Any other
  // program is returned as given.
  EXPECT_EQ(LogViewerProgram("NOTEPAD.EXE"), "xdg-open");
  EXPECT_EQ(LogViewerProgram("notepad.exe"), "xdg-open");
  EXPECT_EQ(LogViewerProgram(""), "xdg-open");
  EXPECT_EQ(LogViewerProgram("/usr/bin/less"), "/usr/bin/less");
}

TEST(SupportForm, SendNeedsAddressesServerAndText) {
  struct Case {
    const char* sender;
    const char* recipient;
    const char* server;
    const char* text;
    bool can;
  };
  // The sender needs an at sign and at least six characters. A three-character recipient fails
  // too, and an empty server or empty text blocks sending.
  const Case cases[] = {
      {"ab@cd", "help@veldra.example", "mail", "text", false},   // 5 characters
      {"abc@de", "help@veldra.example", "mail", "text", true},   // 6
      {"abcdef", "help@veldra.example", "mail", "text", false},  // no at sign
      {"abc@de", "help@veldra.example", "", "text", false},
      {"abc@de", "help@veldra.example", "mail", "", false},
      {"abc@de", "a@b", "mail", "text", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CanSendSupport(c.sender, c.recipient, c.server, c.text), c.can) << c.sender;
  // The first and third flags give bits 0 and 2 (0x5), while the fourth and fifth give bits 3 and
  // 6 (0x48), so the bits do not follow argument order.
  EXPECT_EQ(SupportSections(true, false, true, false, false), 0x5u);
  EXPECT_EQ(SupportSections(false, false, false, true, true), 0x48u);
}
