// gio-view: a folder's view kept as a GIO file manager keeps it. Each folder
// is listed once; then its monitor is followed and, on each event about a
// file, the file's info is asked again; a line is printed whenever a file
// comes into the view or leaves it (hidden or gone), with the milliseconds
// since the start:
//
//   gio-view FOLDER...
//   listed FOLDER MS        the folder's first listing is done
//   ready MS                every folder is listed and followed
//   shown PATH MS           PATH is in the view now (listed: not hidden)
//   hidden PATH MS          PATH left the view (hidden, or gone)
//
// GLib answers "is hidden" from its cache of the folder's ".hidden", as it
// does for every file manager built on it.
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

gint64 startedAt = 0;

long long ms() { return (g_get_monotonic_time() - startedAt) / 1000; }

void say(const char* what, const std::string& path) {
  std::printf("%s %s %lld\n", what, path.c_str(), ms());
  std::fflush(stdout);
}

struct View {
  std::string folder;
  GFileMonitor* monitor = nullptr;
  std::map<std::string, bool> shown;  // path -> in the view
};

constexpr const char* kAttributes =
    G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_IS_HIDDEN
                                   "," G_FILE_ATTRIBUTE_STANDARD_IS_BACKUP;

bool visible(GFileInfo* info) {
  return !g_file_info_get_is_hidden(info) && !g_file_info_get_is_backup(info);
}

// Takes in what the file is now: asked again, as a file manager does on an
// event about it.
void update(View& view, GFile* file) {
  char* path = g_file_get_path(file);
  if (!path) return;
  std::string p = path;
  g_free(path);
  if (p == view.folder) return;
  GFileInfo* info = g_file_query_info(
      file, kAttributes, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  bool now = info && visible(info);
  if (info) g_object_unref(info);
  auto it = view.shown.find(p);
  bool was = it != view.shown.end() && it->second;
  if (it == view.shown.end() && !now && !info) return;  // never seen
  view.shown[p] = now;
  if (now != was || it == view.shown.end()) say(now ? "shown" : "hidden", p);
}

void changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent,
             gpointer data) {
  View& view = *static_cast<View*>(data);
  update(view, file);
  if (other) update(view, other);
}

bool list(View& view) {
  GFile* dir = g_file_new_for_path(view.folder.c_str());
  // Followed before it is listed, so that nothing made in between is lost.
  view.monitor =
      g_file_monitor_directory(dir, G_FILE_MONITOR_NONE, nullptr, nullptr);
  if (view.monitor)
    g_signal_connect(view.monitor, "changed", G_CALLBACK(changed), &view);
  GFileEnumerator* e = g_file_enumerate_children(
      dir, kAttributes, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  if (!e) {
    g_object_unref(dir);
    return false;
  }
  while (GFileInfo* info = g_file_enumerator_next_file(e, nullptr, nullptr)) {
    std::string p = view.folder + "/" + g_file_info_get_name(info);
    view.shown[p] = visible(info);
    say(view.shown[p] ? "shown" : "hidden", p);
    g_object_unref(info);
  }
  g_object_unref(e);
  g_object_unref(dir);
  say("listed", view.folder);
  return view.monitor != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  startedAt = g_get_monotonic_time();
  if (argc < 2) {
    std::fprintf(stderr, "usage: gio-view FOLDER...\n");
    return 2;
  }
  std::vector<std::unique_ptr<View>> views;
  for (int i = 1; i < argc; ++i) {
    views.push_back(std::make_unique<View>());
    views.back()->folder = argv[i];
    if (!list(*views.back())) {
      std::fprintf(stderr, "gio-view: cannot list or follow %s\n", argv[i]);
      return 1;
    }
  }
  std::printf("ready %lld\n", ms());
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
