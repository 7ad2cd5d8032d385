// What a person sees while a backup's pages go by, shared by the tools that back up.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace qdbtools {

// On a terminal one bar per file, redrawn in place: the file name, its pages, the
// percentage and the rate. Otherwise plain lines: one when a file starts, one when it
// ends. Fed from TAsaSession::OnBackup.
class BackupProgress {
public:
  BackupProgress(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  // Page Page of Pages of File was read.
  void Page(const std::string& file, int32_t pages, int32_t page);
  // Ends the current file's line (also when the backup ends part-way).
  void Finish();

private:
  using Clock = std::chrono::steady_clock;

  long Rate(Clock::time_point now) const;
  void Draw(Clock::time_point now);

  std::ostream& out_;
  bool terminal_;
  std::string file_;
  int32_t pages_ = 0;
  int32_t page_ = 0;
  Clock::time_point started_;
  Clock::time_point drawn_;
};

}  // namespace qdbtools
