#include "oblenta/list_file.h"

#include <map>
#include <memory>
#include <system_error>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"

namespace oblenta::lists {

namespace fs = std::filesystem;

namespace {

// One spelling per file, so "a/../sites.json" and "sites.json" share a lock.
std::string lock_key(const fs::path& file) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(file, ec);
  if (ec) p = fs::absolute(file, ec).lexically_normal();
  if (ec) p = file.lexically_normal();
  return base::path_to_utf8(p);
}

std::recursive_mutex& mutex_for(const fs::path& file) {
  // Never destroyed: detached workers may still hold a lock while the process ends.
  static auto* guard = new std::mutex;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::recursive_mutex>>;
  const std::string key = lock_key(file);
  std::lock_guard<std::mutex> g(*guard);
  auto& slot = (*locks)[key];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

}  // namespace

std::optional<std::string> read_list_bytes(const fs::path& file) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::system_error(ec, base::path_to_utf8(file));
  }
  if (st.type() == fs::file_type::not_found) return std::nullopt;
  return base::read_file(file);
}

std::unique_lock<std::recursive_mutex> lock_list_file(const fs::path& file) {
  return std::unique_lock<std::recursive_mutex>(mutex_for(file));
}

std::optional<Json> parse_list_text(const std::string& bytes) {
  // Windows PowerShell 5.1 saves UTF-16 with a mark (Out-File, ">"): read as the text it is.
  // Editors on Windows put a UTF-8 mark in front; one is passed over. Either way the next save
  // writes UTF-8 without a mark. The JSON reader would skip a second mark as well, so that is
  // refused here.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  const std::optional<std::string> utf16 = base::utf16_with_bom_to_utf8(bytes);
  std::string_view text = utf16 ? *utf16 : bytes;
  if (!utf16 && text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (text.starts_with(kBom)) return std::nullopt;
  Json value = base::parse_json(text, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void update_list_file(const fs::path& file,
                      const std::function<std::optional<Json>(const std::optional<Json>&)>& fn) {
  auto lock = lock_list_file(file);
  std::optional<Json> current;
  if (auto bytes = read_list_bytes(file)) current = parse_list_text(*bytes);
  std::optional<Json> next = fn(current);
  if (next) base::write_json_file(file, *next);
}

Json merge_dialog_edit(const Json& base, const Json& edited, const Json& current) {
  Json merged = edited.is_array() ? edited : Json::array();
  if (!current.is_array()) return merged;
  for (const Json& entry : current) {
    bool known = false;
    if (base.is_array()) {
      for (const Json& old : base) {
        if (old == entry) {
          known = true;
          break;
        }
      }
    }
    if (!known) merged.push_back(entry);
  }
  return merged;
}

}  // namespace oblenta::lists
