/*
 * Tests the command line parser and the usage text. ParseShellCommand reads only the first
 * argument after the program name and ignores its case. An unknown argument, with or without a
 * dash, selects the dispatcher, and so does no argument at all. The usage text has seven lines.
 */
#include "service/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bvk {
namespace {

TEST(ShellCommandLine, FirstArgumentIgnoringCase) {
  struct Case {
    std::vector<const char*> args;
    ShellCommand command;
  } cases[] = {
      {{"bvknntp"}, ShellCommand::kDispatcher},
      {{"bvknntp", "-?"}, ShellCommand::kUsageOnly},
      {{"bvknntp", "-noservice"}, ShellCommand::kConsole},
      {{"bvknntp", "-NoService", "-install"}, ShellCommand::kConsole},
      {{"bvknntp", "-INSTALL"}, ShellCommand::kInstall},
      {{"bvknntp", "-autoinst"}, ShellCommand::kAutoInstall},
      {{"bvknntp", "-remove"}, ShellCommand::kRemove},
      {{"bvknntp", "-start"}, ShellCommand::kStart},
      {{"bvknntp", "-Stop"}, ShellCommand::kStop},
      {{"bvknntp", "-reload", "42"}, ShellCommand::kReload},
      {{"bvknntp", "install"}, ShellCommand::kDispatcher},
      {{"bvknntp", "-foo"}, ShellCommand::kDispatcher},
      {{"bvknntp", "-"}, ShellCommand::kDispatcher},
  };
  // Later arguments are never read, so "-NoService -install" gives the console. A failure names
  // the first argument.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseShellCommand(static_cast<int>(c.args.size()), c.args.data()), c.command)
        << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

TEST(ShellCommandLine, SevenUsageLines) {
  std::string usage = UsageText();
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 7);
  // The first line is exactly 38 characters, newline included.
  EXPECT_EQ(usage.substr(0, 38), "BVKNNTP -?           this information\n");
  EXPECT_NE(usage.find("BVKNNTP -autoinst    install the service for start during system startup\n"),
            std::string::npos);
}

}  // namespace
}  // namespace bvk
