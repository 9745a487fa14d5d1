#pragma once
// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <wincrypt.h>

namespace oblenta::platform::win32 {

// Owns an open certificate store and closes it once; null means none.
class UniqueCertStore {
 public:
  explicit UniqueCertStore(HCERTSTORE h) : h_(h) {}
  ~UniqueCertStore() {
    if (h_ != nullptr) ::CertCloseStore(h_, 0);
  }
  UniqueCertStore(const UniqueCertStore&) = delete;
  UniqueCertStore& operator=(const UniqueCertStore&) = delete;
  HCERTSTORE get() const { return h_; }

 private:
  HCERTSTORE h_;
};

// The current user's "My" store, read-only, as the program's own reader opens it; throws when
// it cannot be opened.
UniqueCertStore open_personal_store();

}  // namespace oblenta::platform::win32
