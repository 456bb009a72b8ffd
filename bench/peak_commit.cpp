// SPDX-License-Identifier: MIT
// Windows only: converts a picture in this process, as the program does,
// and reports the most private memory that was committed at any moment:
// the commit charge, which Windows holds against its commit limit however
// little of it is ever touched. A second thread walks the address space
// with VirtualQuery every millisecond and keeps the largest total, because
// Wine's PeakPagefileUsage counts touched pages only; both are printed.
//   peak_commit.exe picture.bmp
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/driver.h"
#include "io/console.h"

namespace {

std::size_t committed_private_bytes() {
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr;
       ::VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: peak_commit PICTURE.bmp\n");
    return 2;
  }
  const std::size_t before = committed_private_bytes();
  std::atomic<bool> done{false};
  std::size_t peak = before;
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak, committed_private_bytes());
      ::Sleep(1);
    }
  });
  const std::vector<std::string> arguments = {"ombrix", argv[1]};
  ombrix::StringConsole console;
  ombrix::run(arguments, console);
  done = true;
  sampler.join();

  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  std::printf("peak committed %.1f MB over the %.1f MB at start; PeakPagefileUsage %.1f MB\n",
              static_cast<double>(peak - before) / 1e6, static_cast<double>(before) / 1e6,
              static_cast<double>(counters.PeakPagefileUsage) / 1e6);
  return 0;
}
