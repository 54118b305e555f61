// The owners of the shell's GLib handles: each reference is let go of exactly once.
#include <glib-object.h>
#include <gtest/gtest.h>

#include <utility>

#include "shell/gobject_ptr.h"

namespace pelko::testing {
namespace {

using shell::GObjectPtr;

// Counts the references an object still has and notices its end.
struct Watched {
  GObject* object = nullptr;
  bool gone = false;

  explicit Watched(GObject* created) : object(created) {
    g_object_weak_ref(
        object, +[](gpointer data, GObject*) { static_cast<Watched*>(data)->gone = true; }, this);
  }
  guint refs() const { return gone ? 0 : G_OBJECT(object)->ref_count; }
};

TEST(GObjectPtr, AdoptRefCopyAndMoveKeepTheCountRight) {
  Watched watched(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  {
    auto owner = GObjectPtr<GObject>::adopt(watched.object);
    EXPECT_EQ(watched.refs(), 1u);
    {
      auto second = GObjectPtr<GObject>::ref(watched.object);
      GObjectPtr<GObject> copy = owner;
      EXPECT_EQ(watched.refs(), 3u);
      GObjectPtr<GObject> moved = std::move(copy);
      EXPECT_FALSE(copy);
      EXPECT_EQ(watched.refs(), 3u);
      moved = second;  // assigning over a reference lets go of the old one
      EXPECT_EQ(watched.refs(), 3u);
      moved = GObjectPtr<GObject>();
      EXPECT_EQ(watched.refs(), 2u);
    }
    EXPECT_EQ(watched.refs(), 1u);
  }
  EXPECT_TRUE(watched.gone);

  // Null stays null through every operation.
  auto none = GObjectPtr<GObject>::ref(nullptr);
  GObjectPtr<GObject> copy = none;
  none.reset();
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy.get(), nullptr);
}

TEST(GObjectPtr, SinkTakesAFloatingReferenceAndReleaseHandsItOver) {
  // A new initially-unowned object (a widget, say) starts floating.
  Watched floating(G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
  ASSERT_TRUE(g_object_is_floating(floating.object));
  {
    auto owner = GObjectPtr<GObject>::sink(floating.object);
    EXPECT_FALSE(g_object_is_floating(floating.object));
    EXPECT_EQ(floating.refs(), 1u);
  }
  EXPECT_TRUE(floating.gone);

  // A plain new object is taken over as it is.
  Watched plain(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  auto owner = GObjectPtr<GObject>::sink(plain.object);
  EXPECT_EQ(plain.refs(), 1u);
  GObject* released = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_EQ(plain.refs(), 1u);
  g_object_unref(released);
  EXPECT_TRUE(plain.gone);
}

int freed = 0;
void count_free(int* value) {
  ++freed;
  delete value;
}

TEST(GlibPtr, FreesOnceAndNeverNull) {
  freed = 0;
  {
    shell::GlibPtr<int, count_free> owner(new int(1));
    shell::GlibPtr<int, count_free> none;
    shell::GlibPtr<int, count_free> moved = std::move(owner);
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

}  // namespace
}  // namespace pelko::testing
