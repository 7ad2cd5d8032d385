// The smallest QuernDB program: shows that the host library loads and raises its errors.
#include <cstdio>

#include "host/Exceptions.h"

int main() {
  try {
    throw host::EDatabaseError("QuernDB host library is working");
  } catch (const host::Exception& e) {
    std::printf("%s\n", e.what());
  }
  return 0;
}
