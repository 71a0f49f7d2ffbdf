#pragma once
// Writers that hold what threads handed them for a moment (the event log's) are flushed when the
// process exits, so a tool that ends right after its last entry loses nothing. A process that
// ends without its exit handlers or replaces itself goes through ExitFlushed or ExecFlushed, which
// flush first. A forked child that only execs or ends keeps _exit: what it holds is its parent's.

namespace bvk {

class FlushedAtExit {
 public:
  virtual void Flush() = 0;

 protected:
  ~FlushedAtExit() = default;
};

// Registers the writer (the exit handler is installed with the first); a writer forgets itself
// before it is destroyed.
void FlushAtExit(FlushedAtExit* writer);
void ForgetAtExit(FlushedAtExit* writer);

// Flushes every writer, then ends the process at once (std::_Exit: no exit handlers, no
// destructors of objects other threads still use).
[[noreturn]] void ExitFlushed(int code);
// Flushes every writer, then runs `path` in place of this process; returns only when the exec
// failed (errno tells why).
void ExecFlushed(const char* path, char* const argv[]);

}  // namespace bvk
