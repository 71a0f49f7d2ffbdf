#pragma once
// Starts testing/python/smtp_sink.py (a real SMTP server on loopback) for one test and reads
// back what it kept. Header-only, so the tests of several folders can share it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace bvk::testing {

class SmtpSink {
 public:
  explicit SmtpSink(const std::string& outDir) : dir_(outDir) {
    std::filesystem::create_directories(dir_);
    std::string script = SourceRoot() + "/testing/python/smtp_sink.py";
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string python = "/usr/bin/python3", flag = "--out";
    char* argv[] = {python.data(), script.data(), flag.data(), dir_.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  }
  ~SmtpSink() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  // BVK_SOURCE, or else the tree this header was compiled from.
  static std::string SourceRoot() {
    if (const char* source = std::getenv("BVK_SOURCE")) return source;
    std::string here = __FILE__;
    return here.substr(0, here.size() - std::string("/common/tests/smtp_sink_fixture.h").size());
  }

  int Port() const { return port_; }
  // A kept file of message n ("envelope", "raw", "parsed", "part1"); empty when missing.
  std::string Read(int n, const std::string& what) const {
    std::ifstream f(dir_ + "/" + std::to_string(n) + "." + what, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool Has(int n) const { return std::filesystem::exists(dir_ + "/" + std::to_string(n) + ".raw"); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace bvk::testing
