#pragma once
#include <filesystem>
#include <memory>

#include "platform/registry.h"

namespace oblenta::platform::posix {

// The registry kept in one JSON file, one member per key with its values in order:
//   {"HKEY_CURRENT_USER\\SOFTWARE\\...": {"1": {"type": "REG_SZ", "data": "..."}}}
// Members named "HKEY_LOCAL_MACHINE\\..." stand for the machine's hive, which is only read: the
// program never writes there, so a test or a developer puts machine policies in by hand.
// Key and value names match without regard to case, as in the registry. The file is read
// again on every create_key and open_key and written atomically when a key is created and on flush
// (changes not flushed yet are written on the next flush of any key, or when the registry goes
// away). One registry may be used from several threads; a file that is no registry document is
// refused, never overwritten.
std::unique_ptr<Registry> make_file_registry(const std::filesystem::path& file);

}  // namespace oblenta::platform::posix
