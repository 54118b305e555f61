// The page's open dialog: GtkFileChooserNative, which uses the desktop portal where there is one
// and GTK's own dialog elsewhere. The answer is one path, a list of paths, or null when cancelled.
#include <memory>
#include <string>

#include "platform/json.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"

namespace pelko::shell {

namespace {

struct OpenDialog {
  GtkFileChooserNative* chooser = nullptr;
  host::Responder responder;
  bool multiple = false;
};

std::string path_of(GFile* file) {
  char* path = g_file_get_path(file);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (response != GTK_RESPONSE_ACCEPT) {
    open->responder.ok_null();
  } else if (open->multiple) {
    Json paths = Json::array();
    GListModel* files = gtk_file_chooser_get_files(chooser);
    for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
      auto file = GObjectPtr<GFile>::adopt(G_FILE(g_list_model_get_item(files, i)));
      std::string path = path_of(file.get());
      if (!path.empty()) paths.push_back(path);
    }
    g_object_unref(files);
    open->responder.ok(paths);
  } else {
    auto file = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(chooser));
    std::string path = file ? path_of(file.get()) : std::string();
    if (path.empty()) {
      open->responder.ok_null();
    } else {
      open->responder.ok(Json(path));
    }
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(open->chooser);
}

bool flag(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void GtkShell::Impl::open_file_dialog(host::Call call, const Json& args) {
  Json options =
      args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
  auto job = std::make_shared<host::Call>(std::move(call));
  bool posted = queue->post([this, job, options] {
    WindowEntry* window = find_window(job->origin.window_label);
    bool directory = flag(options, "directory");
    std::string title = options.contains("title") && options["title"].is_string()
                            ? options["title"].get<std::string>()
                            : std::string(directory ? "Open Folder" : "Open File");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), window ? window->window : nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* open = new OpenDialog{chooser, std::move(job->responder), flag(options, "multiple")};
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), open->multiple);
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
      for (const Json& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string()) {
          gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        }
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const Json& ext : f["extensions"]) {
            if (ext.is_string()) gtk_file_filter_add_suffix(filter, ext.get<std::string>().c_str());
          }
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        g_object_unref(filter);
      }
    }
    if (auto start = options.find("defaultPath"); start != options.end() && start->is_string()) {
      auto folder =
          GObjectPtr<GFile>::adopt(g_file_new_for_path(start->get<std::string>().c_str()));
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.get(), nullptr);
    }
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  // A dropped job answers through its responder.
  (void)posted;
}

}  // namespace pelko::shell
