// Callback thunks: each one reaches its own binding with the caller's arguments,
// pools grow by pages of 314 and reuse the most recently released thunk, and no
// memory is writable and executable at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "asa/QdbAsaThunks_p.h"

using namespace qdb;

namespace {

struct Recorder {
  std::vector<uintptr_t> args;
  uintptr_t answer = 0;
};

uintptr_t Record(void* target, const uintptr_t* args) {
  auto* r = static_cast<Recorder*>(target);
  r->args.assign(args, args + 5);
  return r->answer;
}

// Mappings of this process that are writable and executable at once.
int WritableExecutableMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line)) {
    const size_t space = line.find(' ');
    if (space != std::string::npos && line.compare(space + 1, 3, "rwx") == 0) ++count;
  }
  return count;
}

TEST(AsaThunks, EachThunkCallsItsOwnTargetWithTheArguments) {
  TAsaThunkPool pool;
  Recorder a, b;
  a.answer = 1;
  b.answer = 0;
  using Message = uintptr_t (*)(void*, uint16_t, int32_t, uint16_t, const char*);
  auto ta = reinterpret_cast<Message>(pool.Allocate(&Record, &a));
  auto tb = reinterpret_cast<Message>(pool.Allocate(&Record, &b));
  ASSERT_NE(reinterpret_cast<void*>(ta), reinterpret_cast<void*>(tb));
  const char* text = "hello";
  EXPECT_EQ(ta(&a, 3, -7, 5, text), 1u);
  EXPECT_EQ(tb(&b, 9, 42, 2, nullptr), 0u);
  EXPECT_EQ(a.args[0], reinterpret_cast<uintptr_t>(&a));
  EXPECT_EQ(static_cast<uint16_t>(a.args[1]), 3);
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(a.args[2])), -7);
  EXPECT_EQ(static_cast<uint16_t>(a.args[3]), 5);
  EXPECT_EQ(a.args[4], reinterpret_cast<uintptr_t>(text));
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(b.args[2])), 42);
}

TEST(AsaThunks, PagesOf314AndReuseOfTheLastReleased) {
  TAsaThunkPool pool;
  Recorder r;
  std::vector<void*> thunks;
  for (int i = 0; i < TAsaThunkPool::ThunksPerPage; ++i) thunks.push_back(pool.Allocate(&Record, &r));
  EXPECT_EQ(pool.PageCount(), 1);
  EXPECT_EQ(std::set<void*>(thunks.begin(), thunks.end()).size(), thunks.size());
  thunks.push_back(pool.Allocate(&Record, &r));
  EXPECT_EQ(pool.PageCount(), 2);

  pool.Release(thunks[10]);
  pool.Release(thunks[20]);
  pool.Release(nullptr);
  EXPECT_EQ(pool.Allocate(&Record, &r), thunks[20]);
  EXPECT_EQ(pool.Allocate(&Record, &r), thunks[10]);
  EXPECT_EQ(pool.PageCount(), 2);

  // A reused thunk calls its new target.
  Recorder other;
  other.answer = 77;
  pool.Release(thunks[5]);
  void* again = pool.Allocate(&Record, &other);
  ASSERT_EQ(again, thunks[5]);
  EXPECT_EQ(reinterpret_cast<uintptr_t (*)(int)>(again)(123), 77u);
  EXPECT_EQ(other.args[0], 123u);
}

// Whatever is handed back that is not a thunk in use here leaves the free list
// alone: a thunk handed out twice would call two sessions' events on one.
TEST(AsaThunks, ReleaseIgnoresWhatIsNotAThunkInUseHere) {
  TAsaThunkPool pool, other;
  Recorder r;
  void* a = pool.Allocate(&Record, &r);
  void* b = pool.Allocate(&Record, &r);
  void* foreign = other.Allocate(&Record, &r);
  pool.Release(a);
  for (void* p : {a, foreign, static_cast<void*>(static_cast<char*>(b) + 1)}) pool.Release(p);
  EXPECT_EQ(pool.Allocate(&Record, &r), a);
  void* next = pool.Allocate(&Record, &r);
  EXPECT_NE(next, a);
  EXPECT_NE(next, b);
  EXPECT_NE(next, foreign);
}

TEST(AsaThunks, NoMemoryIsWritableAndExecutable) {
  const int before = WritableExecutableMappings();
  TAsaThunkPool pool;
  Recorder r;
  for (int i = 0; i < 400; ++i) pool.Allocate(&Record, &r);
  EXPECT_EQ(WritableExecutableMappings(), before);
}

}  // namespace
