// The recorded argument list of the process.
#include "process.h"

#include <malloc.h>

namespace process {
namespace {
std::vector<std::string>& store() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void set_arguments(int argc, char** argv) {
  auto& a = store();
  a.clear();
  // A null entry is stored as an empty string, and a second call replaces the list rather than
  // adding to it.
  for (int i = 0; i < argc; ++i) a.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& arguments() { return store(); }

void keep_freed_memory() {
  // Blocks under 64 MiB stay on the heap, and the heap's top returns to the system only past 128
  // MiB free.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace process
