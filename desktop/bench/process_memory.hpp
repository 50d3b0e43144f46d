// Memory figures of this process from /proc/self/status.
#pragma once

#include <cstdint>
#include <string_view>

namespace uvo::bench {

// The value of a "Vm…" line in KiB (VmHWM is the peak resident set), 0 when not found.
std::uint64_t proc_status_kib(std::string_view key);

}  // namespace uvo::bench
