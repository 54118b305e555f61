#pragma once
// Owners for the shell's GLib handles: GObjectPtr for GObject references, GlibPtr for the other
// GLib types (boxed and reference-counted values, allocations) and GErrorOwner for errors. Locals
// may use g_autoptr / g_autofree instead; whatever is kept beyond a scope is held by one of these.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace pelko::shell {

// An owning reference to a GObject: unref'd when the owner goes, ref'd when it is copied.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller already owns (a "transfer full" return value).
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  // Adds a reference of its own (to a "transfer none" return value).
  static GObjectPtr ref(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }
  // Takes a new object whose reference may be floating (a widget before it has a parent): the
  // floating reference becomes this owner's; a plain reference is taken over as adopt does.
  static GObjectPtr sink(T* object) {
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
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

// Calls `Free` on a non-null pointer; the deleter of GlibPtr.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* value) const {
    Free(value);
  }
};

// Sole owner of one reference or allocation of a GLib type that is not a GObject, released with
// `Free` (g_variant_unref, g_source_unref, g_free ...).
template <typename T, auto Free>
using GlibPtr = std::unique_ptr<T, FreeWith<Free>>;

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
