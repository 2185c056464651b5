// For targets that work inside a scratch folder: the process's working folder is the scratch
// folder only while one input runs, and goes back to where it was afterwards. The fuzzer names its
// corpus and its findings by paths relative to where it was started.
#pragma once

#include <fcntl.h>
#include <unistd.h>

class InFolder {
 public:
  explicit InFolder(const char* path) : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    entered_ = back_ >= 0 && chdir(path) == 0;
  }
  ~InFolder() {
    if (back_ < 0) return;
    if (fchdir(back_) != 0) __builtin_trap();  // the fuzzer could find nothing more it names
    close(back_);
  }
  bool entered() const { return entered_; }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int back_;
  bool entered_ = false;
};
