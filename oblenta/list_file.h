#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"

namespace oblenta::lists {

// The process-wide lock of one list file (every spelling of the same path shares it). It is
// recursive, so code holding it may call the list functions again on the same thread.
std::unique_lock<std::recursive_mutex> lock_list_file(const std::filesystem::path& file);

// Under the file's lock: reads and parses the file (nullopt when missing or not valid JSON,
// one leading UTF-8 byte-order mark passed over), calls fn with it; when fn returns a value,
// writes it atomically in the file format. fn runs under the lock, so it may look at the file
// itself (for instance to tell a missing file from an invalid one). fn's exceptions abandon
// the write and propagate; so does a file that exists but cannot be read.
void update_list_file(
    const std::filesystem::path& file,
    const std::function<std::optional<Json>(const std::optional<Json>& current)>& fn);

// The access dialog's save: the edited rows, then every entry of `current` that `base` (the
// list the dialog was opened with) did not hold, so entries merged while it was open survive.
// A `current` that is not an array adds nothing.
Json merge_dialog_edit(const Json& base, const Json& edited, const Json& current);

// The file's bytes; nullopt when it does not exist. A file that exists but cannot be read
// (a folder, no permission) throws std::system_error.
std::optional<std::string> read_list_bytes(const std::filesystem::path& file);

// The parsed text of a list file after one leading UTF-8 byte-order mark, if there is one;
// nullopt when that is not valid JSON.
std::optional<Json> parse_list_text(const std::string& bytes);

}  // namespace oblenta::lists
