// The tray's menu as a panel reads and clicks it over D-Bus, on a private bus of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gobject_ptr.h"
#include "shell/tray.h"

namespace pelko::testing {
namespace {

using shell::GErrorOwner;
using shell::GObjectPtr;

// A dbus-daemon for one test, and a connection to it.
class PrivateBus {
 public:
  // Starting the daemon also points DBUS_SESSION_BUS_ADDRESS of this process at it.
  PrivateBus() : bus_(GObjectPtr<GTestDBus>::adopt(g_test_dbus_new(G_TEST_DBUS_NONE))) {
    g_test_dbus_up(bus_.get());
  }
  ~PrivateBus() { g_test_dbus_down(bus_.get()); }

  // Opens a new connection on each call. g_bus_get_sync would hand out one shared connection, and
  // the tests need two separate peers.
  GObjectPtr<GDBusConnection> connect() {
    GErrorOwner error;
    // The message bus flag makes GDBus send the Hello call that earns the connection its unique
    // name, without which the daemon would not route its messages.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_.get()), flags, nullptr, nullptr, error.out()));
    EXPECT_TRUE(connection) << error.message();
    return connection;
  }

 private:
  GObjectPtr<GTestDBus> bus_;
};

// A method call's reply printed as GVariant text, or "error: " and the remote error's message.
// The tray answers on this thread's main context, which turns until the reply is in.
std::string call(GDBusConnection* client, const std::string& service, const char* method,
                 GVariant* params) {
  // Lives on this stack frame and is written by the callback through a pointer, so the function
  // must not return before done is set.
  struct Pending {
    bool done = false;
    std::string text;
  } pending;
  // Takes over the floating params. The timeout of 5000 ms ends in the callback as an error, so
  // the loop below finishes even if nobody answers.
  g_dbus_connection_call(
      client, service.c_str(), shell::kMenuPath, "com.canonical.dbusmenu", method, params, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GErrorOwner error;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
        if (reply) {
          // FALSE drops type annotations at the outer level only. Content inside a variant is
          // still annotated, which is why expected texts have "@av []" within angle brackets but a
          // plain "[]" outside.
          g_autofree char* text = g_variant_print(reply, FALSE);
          pending->text = text;
        } else {
          // Cuts the "GDBus.Error:" prefix with the error's name, so that the tests compare the
          // bare message.
          g_dbus_error_strip_remote_error(error.error);
          pending->text = std::string("error: ") + error.message();
        }
        pending->done = true;
      },
      &pending);
  while (!pending.done) g_main_context_iteration(nullptr, TRUE);
  return pending.text;
}

// The list is taken by value so that the terminating null can be added; -1 tells GLib to count up
// to it. The result is floating, and the "@as" in the callers' format strings consumes it.
GVariant* strv(std::vector<const char*> names) {
  names.push_back(nullptr);
  return g_variant_new_strv(names.data(), -1);
}

// Plays both sides in one process and one thread: server_ carries the tray, client_ acts as the
// panel, and the loop in call() serves both.
class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = bus_.connect();
    client_ = bus_.connect();
    ASSERT_TRUE(server_ && client_);
    host::TrayIconSpec spec;
    spec.id = "pelko-test";
    spec.tooltip = "tip";
    // The menu numbers its items from 1 in this order, so Open is 1 and Quit, which is disabled,
    // is 2. Id 0 is the root.
    spec.menu.items = {{"open", "Open", true, std::nullopt}, {"quit", "Quit", false, std::nullopt}};
    // Copies the id into a string, since a view need not outlive the callback.
    spec.on_menu = [this](std::string_view id) { chosen_.emplace_back(id); };
    auto tray = shell::StatusNotifierTray::create(server_.get(), std::move(spec));
    ASSERT_TRUE(tray) << tray.error();
    tray_ = std::move(*tray);
  }
  // Drops the tray while chosen_, which its callback writes to, still exists. Left to the
  // destructors, chosen_ would go first, being declared after tray_.
  void TearDown() override { tray_.reset(); }

  std::string menu(const char* method, GVariant* params) {
    return call(client_.get(), tray_->bus_name(), method, params);
  }

  // Declared first so that it is destroyed last: the daemon stops only after both connections have
  // been released.
  PrivateBus bus_;
  GObjectPtr<GDBusConnection> server_;
  GObjectPtr<GDBusConnection> client_;
  std::unique_ptr<shell::StatusNotifierTray> tray_;
  std::vector<std::string> chosen_;
};

TEST_F(TrayMenu, AnswersLayoutsAndProperties) {
  struct Case {
    const char* method;
    // Floating and consumed by the call, so a row can be sent only once.
    GVariant* params;
    const char* reply;
  };
  // 9 is unknown, and the group reply leaves it out without an error, unlike a layout request for
  // an unknown id.
  static const gint32 ids[] = {0, 9, 2};
  // GetLayout takes a parent id, a depth with -1 for the whole tree, and the wanted property
  // names. No names means all of them: the root shows children-display then, but nothing when only
  // label is asked for.
  const Case cases[] = {
      {"GetLayout", g_variant_new("(ii@as)", 0, -1, strv({"label"})),
       "(1, (0, {}, [<(1, {'label': <'Open'>}, @av [])>, "
       "<(2, {'label': <'Quit'>}, @av [])>]))"},
      // Depth 0: the root alone.
      {"GetLayout", g_variant_new("(ii@as)", 0, 0, strv({"label"})), "(1, (0, {}, []))"},
      {"GetLayout", g_variant_new("(ii@as)", 0, 0, strv({})),
       "(1, (0, {'children-display': <'submenu'>}, []))"},
      {"GetLayout", g_variant_new("(ii@as)", 2, -1, strv({"label", "enabled"})),
       "(1, (2, {'label': <'Quit'>, 'enabled': <false>}, []))"},
      {"GetLayout", g_variant_new("(ii@as)", 3, -1, strv({})), "error: No menu item 3"},
      {"GetGroupProperties",
       g_variant_new("(@ai@as)",
                     g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 3, sizeof(gint32)),
                     strv({"label"})),
       "([(0, {}), (2, {'label': <'Quit'>})],)"},
      {"GetProperty", g_variant_new("(is)", 1, "label"), "(<'Open'>,)"},
      {"GetProperty", g_variant_new("(is)", 2, "enabled"), "(<false>,)"},
      {"GetProperty", g_variant_new("(is)", 1, "icon-name"), "error: No property icon-name"},
      {"GetProperty", g_variant_new("(is)", -1, "label"), "error: No menu item -1"},
      {"AboutToShow", g_variant_new("(i)", 1), "(false,)"},
      {"AboutToShowGroup",
       g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)), "([], [])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menu(c.method, c.params), c.reply) << c.method;
  }
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(TrayMenu, OnlyAClickOnAnEnabledItemChoosesIt) {
  auto event = [](int id, const char* what) {
    return g_variant_new("(isvu)", id, what, g_variant_new_int32(0), 0u);
  };
  // Each event gets the same empty reply whether or not it has an effect, so only chosen_ tells
  // them apart.
  EXPECT_EQ(menu("Event", event(1, "clicked")), "()");
  EXPECT_EQ(menu("Event", event(2, "clicked")), "()");  // disabled
  EXPECT_EQ(menu("Event", event(1, "hovered")), "()");
  EXPECT_EQ(menu("Event", event(0, "clicked")), "()");  // the root is no item
  EXPECT_EQ(chosen_, std::vector<std::string>{"open"});

  // A group names the ids it does not know and delivers the rest in order.
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  // Of these four, only the first chooses something. The 7 and -2 are reported as unknown, while
  // "opened" on 1 is neither reported nor a choice.
  for (auto [id, what] : {std::pair{1, "clicked"}, {7, "clicked"}, {1, "opened"}, {-2, "x"}}) {
    g_variant_builder_add(&group, "(isvu)", id, what, g_variant_new_int32(0), 0u);
  }
  EXPECT_EQ(menu("EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&group))),
            "([7, -2],)");
  // One "open" is from the single event above and one from the group.
  EXPECT_EQ(chosen_, (std::vector<std::string>{"open", "open"}));
}

}  // namespace
}  // namespace pelko::testing
