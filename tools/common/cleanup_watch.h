// Clean-up that happens however a tool ends, also when it is killed: a process of its
// own waits for the tool's end (its pipe closes) and then does what it was told.
#pragma once

#include <string>

namespace qdbtools {

// Started before the tool loads anything else. Each request reaches the watcher at
// once; at the tool's end it stops the servers first, then removes the paths.
class CleanupWatch {
public:
  CleanupWatch();
  ~CleanupWatch();
  CleanupWatch(const CleanupWatch&) = delete;
  CleanupWatch& operator=(const CleanupWatch&) = delete;

  // Stop a server that runs on the data folder DataDir.
  void StopServer(const std::string& DataDir);
  // Remove Path (a file, or a folder with all it holds).
  void Remove(const std::string& Path);
  // Remove what Folder holds whose name starts with Prefix and holds Tag after it.
  void RemoveMatching(const std::string& Folder, const std::string& Prefix, const std::string& Tag);
  // Forget every request: what they name is to stay.
  void Clear();

private:
  void Send(const std::string& Line);
  int fd_ = -1;
};

}  // namespace qdbtools
