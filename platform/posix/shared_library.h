#pragma once
#include <stdexcept>
#include <string>

namespace oblenta::platform::posix {

// A library that is not installed, or lacks a function the program calls. The text says which,
// in Spanish and starting in lower case, to follow the caller's own lead.
class LibraryMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A shared library opened when first needed instead of at the program's start, so that it and
// its own dependencies weigh only on the runs that use it. It stays loaded for the rest of the
// process: the libraries opened this way keep process-wide state.
class SharedLibrary {
 public:
  // Throws LibraryMissing when the library cannot be opened.
  explicit SharedLibrary(const std::string& name);

  // Sets fn to the library's function of that name; throws LibraryMissing when there is none.
  template <typename Fn>
  void bind(Fn*& fn, const char* symbol) const {
    fn = reinterpret_cast<Fn*>(address(symbol));
  }

 private:
  void* address(const char* symbol) const;

  std::string name_;
  void* handle_;
};

}  // namespace oblenta::platform::posix
