// bare_window: the reference the desktop application is measured against.
// A bare WebKitGTK window that loads one static page and nothing else.
//
//   bare_window start          prints "painted <ms since the epoch> <navigation
//                              start, ms since the epoch>" once the page's
//                              first frame has been presented, then quits
//   bare_window roundtrip N    the page sends N script messages with a reply,
//                              one after the other, and prints
//                              "roundtrip <mean us>"
//   bare_window scene FILE MS  loads the page in FILE (a reference 3D scene
//                              that draws for MS ms) and prints
//                              "scene <the page's closing message>"
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kPage = R"html(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>参考窗口</title>
<style>body{font:16px sans-serif;margin:2em}</style></head>
<body><h1>参考窗口</h1><p>一个静态页面。</p>
<script>
(() => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const handler = window.webkit.messageHandlers.bare;
  async function run() {
    await frame();
    await frame();
    const painted = performance.timeOrigin + performance.now();
    const rounds = window.__rounds || 0;
    for (let i = 0; i < Math.min(rounds, 50); ++i) await handler.postMessage(JSON.stringify({ cmd: "ping", args: { i } }));
    // The page's clock may be coarse: the mean over all the calls.
    const t0 = performance.now();
    for (let i = 0; i < rounds; ++i) await handler.postMessage(JSON.stringify({ cmd: "ping", args: { i } }));
    const mean = rounds ? ((performance.now() - t0) * 1000) / rounds : 0;
    handler.postMessage(JSON.stringify({ done: true, painted, origin: performance.timeOrigin, mean }));
  }
  if (document.readyState === "complete") run();
  else window.addEventListener("load", run, { once: true });
})();
</script></body></html>)html";

bool g_roundtrip = false;
bool g_scene = false;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const bool done = text && std::strstr(text, "\"done\":true") != nullptr;
  if (done) {
    auto number = [&](const char* key) {
      const char* at = std::strstr(text, key);
      return at ? std::strtod(at + std::strlen(key), nullptr) : 0.0;
    };
    if (g_scene)
      std::printf("scene %s\n", text);
    else if (g_roundtrip)
      std::printf("roundtrip %.1f\n", number("\"mean\":"));
    else
      std::printf("painted %.3f %.3f\n", number("\"painted\":"), number("\"origin\":"));
    std::fflush(stdout);
  }
  // The answer every message gets, as a command's would be.
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  if (done) gtk_main_quit();
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int rounds = 0;
  std::string page = kPage;
  std::string page_script;
  if (argc > 1 && std::strcmp(argv[1], "roundtrip") == 0) {
    g_roundtrip = true;
    rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
  } else if (argc > 2 && std::strcmp(argv[1], "scene") == 0) {
    g_scene = true;
    gchar* contents = nullptr;
    if (!g_file_get_contents(argv[2], &contents, nullptr, nullptr)) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    page = contents;
    g_free(contents);
    page_script = "window.__playMs = " + std::to_string(argc > 3 ? std::atoi(argv[3]) : 20000) + ";";
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  const std::string rounds_script = "window.__rounds = " + std::to_string(rounds) + ";" + page_script;
  WebKitUserScript* script = webkit_user_script_new(rounds_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
