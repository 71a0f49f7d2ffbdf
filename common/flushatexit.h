#pragma once
// Writers that hold what threads handed them for a moment (the event log's) are flushed when the
// process exits, so a tool that ends right after its last entry loses nothing.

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

}  // namespace bvk
