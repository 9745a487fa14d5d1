#pragma once
#include <filesystem>
#include <functional>
#include <mutex>

namespace oblenta::platform {

// The temporary file of one replace: "<name>.tmp-<process id>-<tag>" beside the target.
std::filesystem::path temp_path_for(const std::filesystem::path& target, unsigned long pid,
                                    unsigned long long tag);

// Held for the whole of every replace in this process, so that no temporary file of this
// process is in flight while another replace looks for leftovers.
std::mutex& replace_mutex();

// Removes what killed replaces of target left beside it: temporary files of this process, of
// processes that are no longer running (running(pid) false) and of the older form
// "<name>.tmp-<digits>", which carried no process id. Failures are ignored.
void remove_leftovers(const std::filesystem::path& target, unsigned long self,
                      const std::function<bool(unsigned long pid)>& running);

}  // namespace oblenta::platform
