// Programs started by a process whose threads block the control signals (as the service's do)
// start as from a shell: nothing blocked, nothing ignored. The dialler's pon and poff, run by
// the pppd lines, and a program run by the service control.
#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dialup.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "platform/svcctl.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// What a program prints of its own status for the signals.
constexpr char kPrintSignals[] = "grep -E '^Sig(Blk|Ign):' /proc/self/status";

// The "SigBlk" and "SigIgn" lines of the text that name a signal, and how many lines there were.
// Signals 32 up to SIGRTMIN are the C library's own (a spawned child has them ignored until its
// library needs them): no program can use them.
std::string NonDefault(const std::string& text, int& lines) {
  std::istringstream in(text);
  std::string out;
  lines = 0;
  uint64_t libraryOwn = 0;
  for (int sig = 32; sig < SIGRTMIN; ++sig) libraryOwn |= uint64_t{1} << (sig - 1);
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    ++lines;
    if (std::strtoull(line.c_str() + colon + 1, nullptr, 16) & ~libraryOwn) out += line + "\n";
  }
  return out;
}

// Runs `work` on a thread that has the service's signal state.
template <class F>
void OnAServiceThread(F work) {
  std::thread t([&] {
    ControlSignals::BlockInThisThread();
    work();
  });
  t.join();
}

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    MakeDirectories(root_.Under("/stubs"));
    MakeDirectories(root_.Under("/etc/ppp/peers"));
    MakeDirectories(root_.Under("/run"));
    root_.WriteFile("/etc/ppp/peers/isp", "");
    setenv("PATH", (root_.Under("/stubs") + ":" + oldPath_).c_str(), 1);
    setenv("BRANTOVIK_DIALUP", "pppd", 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("BRANTOVIK_DIALUP");
  }
  // A stub program that records its signal state under its own name and then runs `then`.
  void Stub(const std::string& name, const std::string& then) {
    const std::string path = root_.Under("/stubs/" + name);
    root_.WriteFile("/stubs/" + name, "#!/bin/sh\n" + std::string(kPrintSignals) + " >> " + Record() + "\n" + then + "\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  std::string Record() const { return root_.Under("/signals.txt"); }

  testing::TestRoot root_;
  std::string oldPath_;
};

TEST_F(SpawnTest, TheDiallersProgramsStartWithDefaultSignals) {
  // pon brings the "link" up: this live process on the loopback interface.
  const std::string pidFile = root_.Under("/run/ppp-isp.pid");
  Stub("pon", "printf '%s\\nlo\\n' " + std::to_string(::getpid()) + " > " + pidFile);
  Stub("poff", "rm -f " + pidFile);
  bool dialled = false, hungUp = false;
  std::string error;
  OnAServiceThread([&] {
    dialled = ActiveDialupLines().Dial("isp", "", "", error);
    hungUp = ActiveDialupLines().HangUp("isp");
  });
  ASSERT_TRUE(dialled) << error;
  ASSERT_TRUE(hungUp);
  int lines = 0;
  EXPECT_EQ(NonDefault(ReadWholeFile(Record()).value_or(""), lines), "");
  EXPECT_EQ(lines, 4);  // two of pon, two of poff
}

TEST_F(SpawnTest, ProgramsRunDirectlyStartWithDefaultSignals) {
  std::string output;
  bool ran = false;
  OnAServiceThread([&] {
    ran = RunProgramAndWait({"sh", "-c", std::string(kPrintSignals) + " > " + Record()});
    svcctl::RunProgram({"sh", "-c", kPrintSignals}, &output);
  });
  ASSERT_TRUE(ran);
  for (const std::string& text : {ReadWholeFile(Record()).value_or(""), output}) {
    int lines = 0;
    EXPECT_EQ(NonDefault(text, lines), "") << text;
    EXPECT_EQ(lines, 2) << text;
  }
}

}  // namespace
}  // namespace bvk
