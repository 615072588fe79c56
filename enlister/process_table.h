// Looking for a process by its kernel short name.
#ifndef ENLISTER_PROCESS_TABLE_H_
#define ENLISTER_PROCESS_TABLE_H_

#include <filesystem>
#include <string_view>

namespace enlister {

// True when some process under `proc_root` (a /proc layout) has a short name,
// as /proc/<pid>/stat shows it, that contains `needle`. Processes that vanish
// or cannot be read while the table is walked are skipped.
bool process_running(std::string_view needle, const std::filesystem::path& proc_root = "/proc");

}  // namespace enlister

#endif  // ENLISTER_PROCESS_TABLE_H_
