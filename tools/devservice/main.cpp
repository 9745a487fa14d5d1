// oblenta-devservice: the local HTTPS stand-in of the web service for development runs.
// Usage: oblenta-devservice --state-dir DIR [--port N] [--token T] [--auto-reply-seconds S]
//        [--app-version V] [--sites FILE] [--accesos FILE] [--publisher NAME]
//        [--host NAME] [--installer FILE] [--download-rate BYTES_PER_SECOND]
// --host names this machine in the addresses it hands out (default 127.0.0.1; tests under Wine
// use localhost); --installer serves that file, read at each download, instead of a tiny signed
// program; --download-rate paces the download.
#include <httplib.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "platform/native.h"
#include "platform/posix/credentials_file.h"
#include "platform/posix/process_posix.h"
#include "tools/devservice/pki.h"
#include "tools/devservice/published_lists.h"
#include "tools/devservice/service.h"
#include "tools/devservice/signed_installer.h"

namespace dev = oblenta::devservice;
namespace fs = std::filesystem;
using oblenta::Json;

namespace {

// The defaults hold for options that are not given. Port 0 lets the system choose a free port, an
// empty token makes main generate one, and a download rate of 0 means no pacing. With no installer
// file, main tries to build and sign a small program.
struct Args {
  fs::path state_dir;
  int port = 0;
  std::string token;
  double auto_reply_seconds = 5;
  std::string app_version = "3.2.0";
  fs::path sites_file;
  fs::path accesos_file;
  std::string publisher = OBLENTA_PUBLISHER;
  std::string host = "127.0.0.1";
  fs::path installer_file;
  std::uint64_t download_rate = 0;
};

// Exits with status 2, which sets a bad command line apart from the status 1 main returns for
// failures at run time.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "oblenta-devservice: " << problem << "\n"
            << "usage: oblenta-devservice --state-dir DIR [--port N] [--token T]"
               " [--auto-reply-seconds S] [--app-version V] [--sites FILE] [--accesos FILE]"
               " [--publisher NAME] [--host NAME] [--installer FILE]"
               " [--download-rate BYTES_PER_SECOND]\n";
  std::exit(2);
}

// The whole text has to be consumed, so "80x", an empty value and a leading blank or plus sign are
// refused. So is a value outside the range of T, such as -1 for the unsigned rate.
template <typename T>
T number(const std::string& text, const std::string& option) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) usage("bad value for " + option);
  return value;
}

// Options come strictly in pairs of name and value, and a repeated option keeps its last value.
// The check for a missing value runs before the name is looked at, so an unknown option in last
// place is reported as lacking a value.
Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) usage("missing value for " + opt);
    const std::string value = argv[++i];
    if (opt == "--state-dir")
      a.state_dir = value;
    else if (opt == "--port")
      a.port = number<int>(value, opt);
    else if (opt == "--token")
      a.token = value;
    else if (opt == "--auto-reply-seconds")
      a.auto_reply_seconds = number<double>(value, opt);
    else if (opt == "--app-version")
      a.app_version = value;
    else if (opt == "--sites")
      a.sites_file = value;
    else if (opt == "--accesos")
      a.accesos_file = value;
    else if (opt == "--publisher")
      a.publisher = value;
    else if (opt == "--host")
      a.host = value;
    else if (opt == "--installer")
      a.installer_file = fs::absolute(value);
    else if (opt == "--download-rate")
      a.download_rate = number<std::uint64_t>(value, opt);
    else
      usage("unknown option " + opt);
  }
  if (a.state_dir.empty()) usage("--state-dir is required");
  // number<int> has only ruled out what does not fit an int; the range of a TCP port is checked
  // here.
  if (a.port < 0 || a.port > 65535) usage("bad value for --port");
  return a;
}

// Gives 64 hex digits from 32 random bytes, the high half of a byte first: 0xA7 becomes "a7". It
// throws when OpenSSL cannot supply random bytes.
std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

// An empty path means the option was not given and yields the fallback. A file that is given must
// hold valid JSON with an array at the top; otherwise the exception ends the start-up in main.
Json list_from(const fs::path& file, Json fallback) {
  if (file.empty()) return fallback;
  Json list = Json::parse(oblenta::base::read_file(file));
  if (!list.is_array()) throw std::runtime_error(file.string() + " does not hold a JSON array");
  return list;
}

// A value for `. env` in a POSIX shell: single-quoted, embedded quotes closed and reopened.
std::string shell_quote(const std::string& s) {
  // For example, it's becomes 'it'\''s': the quote closes the string, an escaped quote follows,
  // and the string opens again.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Builds and signs the installer the service offers; without the tools it offers none.
std::string signed_installer(const fs::path& dir, const fs::path& signer_cert,
                             const std::string& version) {
  try {
    auto env = oblenta::platform::make_native_environment();
    auto runner = oblenta::platform::posix::make_posix_process_runner();
    const auto tools = dev::find_installer_tools(*env);
    // Its version resource carries the offered version, as a real setup's does.
    const auto plain =
        dev::build_tiny_program(*runner, tools, dir, "OblentaSetup-unsigned.exe", version);
    const auto signed_file = dir / "OblentaSetup.exe";
    dev::sign_program(*runner, tools, plain, signed_file, signer_cert);
    return oblenta::base::read_file(signed_file);
  } catch (const std::exception& e) {
    std::cerr << "oblenta-devservice: no installer to offer: " << e.what() << "\n";
    return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  Args args = parse_args(argc, argv);
  try {
    fs::create_directories(args.state_dir);
    ::chmod(args.state_dir.c_str(), 0700);
    args.state_dir = fs::absolute(args.state_dir);

    // Stop signals are taken by this thread alone; every later thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const dev::KeyPair ca = dev::make_ca("Oblenta Development CA");
    const fs::path ca_file = dev::write_key_pair(ca, args.state_dir, "ca");
    const fs::path server_cert = dev::write_key_pair(
        dev::make_server_cert(ca, {"127.0.0.1"}, {"localhost"}), args.state_dir, "server");
    const fs::path signer_cert = dev::write_key_pair(
        dev::make_code_signing_cert(ca, args.publisher), args.state_dir, "signer");
    fs::path server_key = server_cert;
    server_key.replace_extension(".key");

    httplib::SSLServer server(server_cert.c_str(), server_key.c_str());
    if (!server.is_valid()) throw std::runtime_error("the TLS server could not be set up");
    int port = args.port;
    if (port == 0) {
      port = server.bind_to_any_port("127.0.0.1");
      if (port < 0) throw std::runtime_error("cannot bind 127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    const std::string origin = "https://" + args.host + ":" + std::to_string(port);

    dev::ServiceOptions options;
    options.token = args.token.empty() ? random_token() : args.token;
    options.app_version = args.app_version;
    options.download_url = origin + "/downloads/OblentaSetup.exe";
    options.sites = list_from(args.sites_file, dev::published_sites());
    options.accesos = list_from(args.accesos_file, dev::published_accesos());
    options.installer_file = args.installer_file;
    options.download_bytes_per_second = args.download_rate;
    if (args.installer_file.empty())
      options.installer = signed_installer(args.state_dir, signer_cert, args.app_version);
    options.auto_reply_delay =
        std::chrono::milliseconds(static_cast<long long>(args.auto_reply_seconds * 1000));

    auto scheduler = std::make_unique<dev::ThreadScheduler>();
    dev::Service service(options, *scheduler);
    service.install(server);

    const fs::path token_file = args.state_dir / "token";
    oblenta::platform::posix::make_file_credential_store(token_file)->store_token(options.token);

    const std::vector<std::pair<std::string, std::string>> values{
        {"OBLENTA_API_BASE_URL", origin + "/api/v1"}, {"OBLENTA_CA_BUNDLE", ca_file.string()},
        {"OBLENTA_TOKEN_FILE", token_file.string()},  {"OBLENTA_DEV_TOKEN", options.token},
        {"OBLENTA_DEV_PORT", std::to_string(port)},
    };
    // Files first, then the lines: whoever reads the lines finds the files in place. The env
    // file holds the token: owner-only, written whole so a reader never sees half of it.
    std::string env_text;
    for (const auto& [key, value] : values)
      env_text += "export " + key + "=" + shell_quote(value) + "\n";
    oblenta::platform::posix::make_file_credential_store(args.state_dir / "env")
        ->store_token(env_text);
    for (const auto& [key, value] : values) std::cout << key << "=" << value << "\n";
    std::cout.flush();

    std::atomic<bool> ended{false};
    std::thread listener([&] {
      server.listen_after_bind();
      ended = true;
    });
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // A stop before the loop runs would be lost.
    while (!server.is_running() && !ended) std::this_thread::yield();
    server.stop();
    listener.join();
    scheduler.reset();  // before the service its pending replies point at
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "oblenta-devservice: " << e.what() << "\n";
    return 1;
  }
}
