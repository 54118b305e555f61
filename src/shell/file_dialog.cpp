// The page's open dialog: GtkFileChooserNative, which uses the desktop portal where there is one
// and GTK's own dialog elsewhere. The answer is one path, a list of paths, or null when cancelled.
#include <memory>
#include <string>

#include "platform/json.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"

namespace pelko::shell {

namespace {

// One open dialog, from its showing to its response.
struct OpenDialog {
  GObjectPtr<GtkFileChooserNative> chooser;
  host::Responder responder;
  bool multiple = false;
};

std::string path_of(GFile* file) {
  g_autofree char* path = g_file_get_path(file);
  return path ? path : "";
}

Json chosen_paths(GtkFileChooser* chooser) {
  Json paths = Json::array();
  auto files = GObjectPtr<GListModel>::adopt(gtk_file_chooser_get_files(chooser));
  for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
    auto file = GObjectPtr<GFile>::adopt(G_FILE(g_list_model_get_item(files.get(), i)));
    std::string path = path_of(file.get());
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

Json chosen_path(GtkFileChooser* chooser) {
  auto file = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(chooser));
  std::string path = file ? path_of(file.get()) : std::string();
  if (path.empty()) return nullptr;
  return Json(path);
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // The dialog's last reference goes with `open`, after the dialog is destroyed.
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (response != GTK_RESPONSE_ACCEPT) {
    open->responder.ok_null();
  } else if (open->multiple) {
    open->responder.ok(chosen_paths(chooser));
  } else {
    open->responder.ok(chosen_path(chooser));
  }
  gtk_native_dialog_destroy(dialog);
}

bool flag(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

std::string dialog_title(const Json& options, bool directory) {
  auto title = options.find("title");
  if (title != options.end() && title->is_string()) return title->get<std::string>();
  return directory ? "Open Folder" : "Open File";
}

// Each filter {"name": ..., "extensions": [...]} as a GTK file filter of the chooser.
void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const Json& f : *filters) {
    if (!f.is_object()) continue;
    auto filter = GObjectPtr<GtkFileFilter>::adopt(gtk_file_filter_new());
    if (f.contains("name") && f["name"].is_string()) {
      gtk_file_filter_set_name(filter.get(), f["name"].get<std::string>().c_str());
    }
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const Json& ext : f["extensions"]) {
        if (ext.is_string())
          gtk_file_filter_add_suffix(filter.get(), ext.get<std::string>().c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter.get());  // the chooser takes a reference
  }
}

void set_start_folder(GtkFileChooser* chooser, const Json& options) {
  auto start = options.find("defaultPath");
  if (start == options.end() || !start->is_string()) return;
  auto folder = GObjectPtr<GFile>::adopt(g_file_new_for_path(start->get<std::string>().c_str()));
  gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
}

}  // namespace

void GtkShell::Impl::open_file_dialog(host::Call call, const Json& args) {
  Json options =
      args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
  auto job = std::make_shared<host::Call>(std::move(call));
  // A dropped job answers through its responder.
  (void)queue->post([this, job, options] {
    WindowEntry* window = find_window(job->origin.window_label);
    bool directory = flag(options, "directory");
    auto open = std::make_unique<OpenDialog>();
    open->chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        dialog_title(options, directory).c_str(), window ? window->window : nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr));
    open->responder = std::move(job->responder);
    open->multiple = flag(options, "multiple");
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(open->chooser.get());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser.get());
    gtk_native_dialog_set_modal(dialog, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, open->multiple);
    add_filters(chooser, options);
    set_start_folder(chooser, options);
    // The response handler owns `open` from here on.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open.release());
    gtk_native_dialog_show(dialog);
  });
}

}  // namespace pelko::shell
