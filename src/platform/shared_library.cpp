/*
 * Opens a library with dlopen and looks up its functions by name; a failed lookup is only
 * remembered, so a run of binds can finish before `complete` reports it.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace pelko {

namespace {

std::string loader_reason() {
  // Null when no error is pending, which a std::string must not be built from.
  const char* why = dlerror();
  return why ? why : "the loader gave no reason";
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname,
                                                              std::string_view name) {
  // Local: the program resolves nothing through it but the functions it asks for.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    return std::unexpected(fmt::format("{} could not be opened: {}.", name, loader_reason()));
  return SharedLibrary(handle, soname, name);
}

void* SharedLibrary::find(const char* symbol) {
  dlerror();
  void* at = dlsym(handle_, symbol);
  // Keeps the first miss only; the caller's slot becomes null.
  if (!at && missing_.empty()) missing_ = symbol;
  return at;
}

std::expected<void, std::string> SharedLibrary::complete() const {
  if (missing_.empty()) return {};
  return std::unexpected(
      fmt::format("{} could not be opened: {} has no {}.", name_, soname_, missing_));
}

}  // namespace pelko
