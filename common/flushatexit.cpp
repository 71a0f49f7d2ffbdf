#include "common/flushatexit.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace bvk {

namespace {

struct Writers {
  std::mutex mutex;  // held while the list is flushed, so no writer goes away in the middle
  std::vector<FlushedAtExit*> list;
};

Writers& Registry() {
  static auto* writers = new Writers;  // outlives every writer and the exit handlers
  return *writers;
}

void FlushEach() {
  Writers& w = Registry();
  std::lock_guard lock(w.mutex);
  for (FlushedAtExit* writer : w.list) writer->Flush();
}

}  // namespace

void FlushAtExit(FlushedAtExit* writer) {
  Writers& w = Registry();
  std::lock_guard lock(w.mutex);
  static const bool installed = (std::atexit(FlushEach), true);
  (void)installed;
  w.list.push_back(writer);
}

void ForgetAtExit(FlushedAtExit* writer) {
  Writers& w = Registry();
  std::lock_guard lock(w.mutex);
  std::erase(w.list, writer);
}

void ExitFlushed(int code) {
  FlushEach();
  std::_Exit(code);
}

void ExecFlushed(const char* path, char* const argv[]) {
  FlushEach();
  ::execv(path, argv);
}

}  // namespace bvk
