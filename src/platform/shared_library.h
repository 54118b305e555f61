#pragma once
// A shared library opened at run time, for the libraries only some work needs (HTTP, update
// signatures, voice): linked into the program, each would be mapped and bound, with the libraries
// it pulls in, at every start of the window, before its first page. Opened by the versioned
// soname the runtime package installs; never closed, since the functions stay in use.
#include <expected>
#include <string>
#include <string_view>

namespace pelko {

class SharedLibrary {
 public:
  // Opens `soname`, binding every symbol now. The error is a sentence naming the library as
  // `name`: "libcurl could not be opened: <the loader's reason>."
  static std::expected<SharedLibrary, std::string> open(const char* soname, std::string_view name);

  // Points `slot` at the library's function `symbol`; a missing one is kept for `complete`.
  template <class Function>
  void bind(Function*& slot, const char* symbol) {
    slot = reinterpret_cast<Function*>(find(symbol));
  }

  // After the binds: whether every function was found, else the sentence naming the first
  // missing one ("libcurl could not be opened: libcurl.so.4 has no curl_url_strerror.").
  std::expected<void, std::string> complete() const;

 private:
  SharedLibrary(void* handle, const char* soname, std::string_view name)
      : handle_(handle), soname_(soname), name_(name) {}
  void* find(const char* symbol);

  void* handle_;
  std::string soname_;
  std::string name_;
  std::string missing_;  // the first symbol that was not found
};

}  // namespace pelko
