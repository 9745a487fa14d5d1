#include "app/config/config.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <sys/utime.h>
#else
#include <fcntl.h>
#endif

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/text.h"

namespace oblenta::config {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one mean the same, as in the shell.
std::optional<std::string> non_empty(const platform::Environment& env, const std::string& name) {
  auto value = env.get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Where an installed program keeps its read-only resources.
fs::path resource_dir_of(const fs::path& exe_dir) {
#ifdef _WIN32
  return exe_dir;
#else
  return (exe_dir / ".." / "share" / "oblenta").lexically_normal();
#endif
}

// The nearest folder, from exe_dir upwards, that holds app/defaults. A build folder mirrors
// app/ without defaults/, so it is passed over.
std::optional<fs::path> source_root_above(const fs::path& exe_dir) {
  for (fs::path p = exe_dir; !p.empty(); p = p.parent_path()) {
    if (is_dir(p / "app" / "defaults")) return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

#ifndef _WIN32
fs::path state_home(const platform::Environment& env) {
  if (auto xdg = non_empty(env, "XDG_STATE_HOME")) {
    fs::path p = base::path_from_utf8(*xdg);
    if (p.is_absolute()) return p;  // relative values are to be ignored
  }
  if (auto home = non_empty(env, "HOME")) return base::path_from_utf8(*home) / ".local" / "state";
  // Without HOME, stay beside the application data rather than in the working directory.
  return env.roaming_appdata_fallback();
}

void apply_development_overrides(const platform::Environment& env, Config& cfg) {
  const fs::path state = state_home(env) / "oblenta";
  cfg.token_file = state / "token";
  cfg.registry_file = state / "registry.json";
  cfg.demo_store_file = state / "demo_store.json";
  if (auto v = non_empty(env, "OBLENTA_API_BASE_URL")) cfg.API_BASE_URL = *v;
  if (auto v = non_empty(env, "OBLENTA_CA_BUNDLE")) cfg.ca_bundle = base::path_from_utf8(*v);
  if (auto v = non_empty(env, "OBLENTA_TOKEN_FILE")) cfg.token_file = base::path_from_utf8(*v);
  if (auto v = non_empty(env, "OBLENTA_REGISTRY_FILE")) {
    cfg.registry_file = base::path_from_utf8(*v);
  }
  if (auto v = non_empty(env, "OBLENTA_DEMO_STORE_FILE")) {
    cfg.demo_store_file = base::path_from_utf8(*v);
  }
}
#endif

[[noreturn]] void throw_errno(const fs::path& p) {
  throw std::system_error(errno, std::generic_category(), base::path_to_utf8(p));
}

constexpr fs::perms kWriteBits =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

// Gives `to` the write bits (on Windows: the read-only attribute) of `from`.
void copy_write_bits(fs::perms from, const fs::path& to) {
  const fs::perms now = fs::status(to).permissions();
  fs::permissions(to, (now & ~kWriteBits) | (from & kWriteBits), fs::perm_options::replace);
}

// Copies the file's bytes and then the times and the read-only state it had before the copy
// read it (reading may move its access time).
void copy_default_file(const fs::path& from, const fs::path& to) {
  const fs::perms from_perms = fs::status(from).permissions();
#ifdef _WIN32
  struct _stat64 st {};
  if (::_wstat64(from.c_str(), &st) != 0) throw_errno(from);
  fs::copy_file(from, to);
  // A read-only file refuses new times, so they go first.
  fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  struct __utimbuf64 times {};
  times.actime = st.st_atime;
  times.modtime = st.st_mtime;
  if (::_wutime64(to.c_str(), &times) != 0) throw_errno(to);
#else
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) throw_errno(from);
  fs::copy_file(from, to);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) throw_errno(to);
#endif
  copy_write_bits(from_perms, to);
}

}  // namespace

Config make_config(bool installed, const fs::path& appdata_root, const fs::path& bundle_dir,
                   const fs::path& script_dir) {
  Config cfg;
  cfg.APP_VERSION = OBLENTA_APP_VERSION;
  cfg.API_BASE_URL = OBLENTA_DEFAULT_API_BASE_URL;
  cfg.publisher = OBLENTA_DEFAULT_PUBLISHER;
  cfg.credential_target = OBLENTA_DEFAULT_CREDENTIAL_TARGET;
  cfg.installed_layout = installed;

  cfg.APPDATA_DIR = appdata_root / cfg.APP_NAME;
  cfg.SCRIPT_DIR = script_dir;
  cfg.DATA_DIR = installed ? cfg.APPDATA_DIR : cfg.SCRIPT_DIR;
  cfg.BUNDLE_DIR = installed ? bundle_dir : cfg.SCRIPT_DIR;
  cfg.DEFAULTS_DIR = installed ? cfg.BUNDLE_DIR / "defaults" : cfg.SCRIPT_DIR / "app" / "defaults";

  cfg.POLICIES_FILE = cfg.DATA_DIR / "policies.json";
  cfg.SITES_FILE = cfg.DATA_DIR / "sites.json";
  cfg.ACCESSES_FILE = cfg.DATA_DIR / "accesos.json";
  cfg.RECENTS_FILE = cfg.DATA_DIR / "recientes.json";
  cfg.UPDATE_STATE_FILE = cfg.DATA_DIR / "update_state.json";
  cfg.DEFAULT_SITES_FILE = cfg.DEFAULTS_DIR / "sites.json";
  cfg.DEFAULT_ACCESSES_FILE = cfg.DEFAULTS_DIR / "accesos.json";
  return cfg;
}

Config compute_config(const platform::Environment& env) {
  const fs::path exe_dir = env.program_path().parent_path();
  const fs::path resources = resource_dir_of(exe_dir);

  bool installed = true;
  fs::path script_dir;
  if (!is_dir(resources / "defaults")) {
    if (auto root = source_root_above(exe_dir)) {
      installed = false;
      script_dir = *root;
    }
  }

  auto appdata = non_empty(env, "APPDATA");
  const fs::path appdata_root =
      appdata ? base::path_from_utf8(*appdata) : env.roaming_appdata_fallback();

  Config cfg = make_config(installed, appdata_root, resources, script_dir);
#ifndef _WIN32
  apply_development_overrides(env, cfg);
#endif
  return cfg;
}

void ensure_data_dir(const Config& cfg) {
  fs::create_directories(cfg.APPDATA_DIR);
  const std::pair<const fs::path*, const fs::path*> pairs[] = {
      {&cfg.DEFAULT_SITES_FILE, &cfg.SITES_FILE},
      {&cfg.DEFAULT_ACCESSES_FILE, &cfg.ACCESSES_FILE},
  };
  for (const auto& [from, to] : pairs) {
    if (!fs::exists(*to) && fs::exists(*from)) copy_default_file(*from, *to);
  }
}

}  // namespace oblenta::config
