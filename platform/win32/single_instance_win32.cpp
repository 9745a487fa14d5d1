#include "platform/single_instance.h"

#include <thread>
#include <utility>

#include "platform/win32/handle.h"
#include "platform/win32/policy_access_win32.h"
#include "platform/win32/wide.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;

LRESULT CALLBACK wake_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWakeMessage) {
    auto* on_wake =
        reinterpret_cast<std::function<void()>*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (on_wake != nullptr && *on_wake) (*on_wake)();
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// The mutex lives in the session's namespace ("Local\") and carries the user's SID, so two users
// of one session (a "run as" start) and two sessions of one user each get a window. The first
// copy's message-only window, whose class name carries the same tag, takes the wake requests on
// the GUI thread, whose message loop the toolkit runs.
class Win32SingleInstance final : public SingleInstance {
 public:
  explicit Win32SingleInstance(const std::string& name) {
    std::wstring tag = win32::to_wide(name);
    try {
      tag += L"." + win32::to_wide(win32::current_user_sid());
    } catch (const std::exception&) {
      // No SID to be had: the session's namespace still keeps other sessions apart.
    }
    mutex_name_ = L"Local\\" + tag + L".Instance";
    class_name_ = tag + L".Window";
  }
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;
  ~Win32SingleInstance() override {
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (registered_) ::UnregisterClassW(class_name_.c_str(), ::GetModuleHandleW(nullptr));
  }

  bool claim() override {
    HANDLE h = ::CreateMutexW(nullptr, FALSE, mutex_name_.c_str());
    if (h == nullptr) return true;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
      ::CloseHandle(h);
      return false;
    }
    mutex_.reset(h);
    return true;
  }

  bool wake_first(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (HWND first = ::FindWindowExW(HWND_MESSAGE, nullptr, class_name_.c_str(), nullptr)) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(first, &pid);
        // This start came from the user, so it may hand the foreground on to the first copy.
        ::AllowSetForegroundWindow(pid);
        return ::PostMessageW(first, kWakeMessage, 0, 0) != 0;
      }
      // The first copy may still be building its window.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void listen(std::function<void()> on_wake) override {
    if (!mutex_ || window_ != nullptr) return;
    on_wake_ = std::move(on_wake);
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wake_window_proc;
    wc.hInstance = module;
    wc.lpszClassName = class_name_.c_str();
    registered_ = ::RegisterClassExW(&wc) != 0;
    if (!registered_) return;
    window_ = ::CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                module, nullptr);
    if (window_ != nullptr) {
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&on_wake_));
    }
  }

 private:
  std::wstring mutex_name_, class_name_;
  win32::UniqueHandle mutex_;
  std::function<void()> on_wake_;
  bool registered_ = false;
  HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance(const std::string& name,
                                                     const std::filesystem::path&) {
  return std::make_unique<Win32SingleInstance>(name);
}

}  // namespace oblenta::platform
