#pragma once
// An owning reference to a GObject: unref'd when the owner goes, ref'd when it is copied.
#include <glib-object.h>

#include <utility>

namespace pelko::shell {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller already owns (a "transfer full" return value).
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  // Adds a reference of its own.
  static GObjectPtr ref(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (auto* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  T* get() const { return object_; }
  T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Owns a GError and frees it.
struct GErrorOwner {
  GError* error = nullptr;
  GErrorOwner() = default;
  GErrorOwner(const GErrorOwner&) = delete;
  GErrorOwner& operator=(const GErrorOwner&) = delete;
  ~GErrorOwner() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  const char* message() const { return error ? error->message : "unknown error"; }
};

}  // namespace pelko::shell
