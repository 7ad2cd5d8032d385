/*
 * Turns page counts into a redrawn bar or plain lines on the given stream. Page notices a new file
 * by its changed path, closes the one before through Finish and stores the counts that Draw and
 * Rate work from. The last file has no successor, so the caller must call Finish itself.
 */
#include "tools/common/backup_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qdbtools {

namespace {

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

void BackupProgress::Page(const std::string& file, int32_t pages, int32_t page) {
  const auto now = Clock::now();
  if (file != file_) {
    // Must run before file_ and started_ change, since it reports the old file with its own rate.
    Finish();
    file_ = file;
    started_ = now;
    if (!terminal_) out_ << FileName(file) << ": " << pages << " pages" << std::endl;
  }
  pages_ = pages;
  page_ = page;
  // A bar redrawn for every page would cost more than the copy.
  if (terminal_ && (now - drawn_ > std::chrono::milliseconds(100) || page == pages)) {
    Draw(now);
    drawn_ = now;
  }
}

void BackupProgress::Finish() {
  // The name is cleared at the end, so a second call prints nothing.
  if (file_.empty()) return;
  const auto now = Clock::now();
  if (terminal_) {
    Draw(now);
    out_ << "\n" << std::flush;
  } else {
    out_ << FileName(file_) << ": " << page_ << " of " << pages_ << " pages, " << Rate(now) << " pages/s" << std::endl;
  }
  file_.clear();
}

long BackupProgress::Rate(Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - started_).count();
  return seconds > 0 ? static_cast<long>(page_ / seconds) : 0;
}

void BackupProgress::Draw(Clock::time_point now) {
  winsize size{};
  const int columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  // The long long factor keeps the product from overflowing an int above some 21 million pages. A
  // file of no pages counts as complete.
  const int percent = pages_ > 0 ? static_cast<int>(100LL * page_ / pages_) : 100;
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " %d/%d pages %3d%% %ld pages/s", page_, pages_, percent, Rate(now));
  const std::string name = FileName(file_);
  // The line stays one short of the width: a full line would wrap the cursor.
  const int width = std::max(10, columns - static_cast<int>(name.size() + std::string(numbers).size()) - 4);
  // At 45 percent a width of 30 gives 13 marks and 17 dots.
  const int filled = width * percent / 100;
  out_ << "\r" << name << " [" << std::string(static_cast<size_t>(filled), '#')
       << std::string(static_cast<size_t>(width - filled), '.') << "]" << numbers << std::flush;
}

}  // namespace qdbtools
