// The test program's window actions (TAVRIN_TEST_ACTIONS, listed in test_program.cpp): GTK and
// WebKit calls on the program's window. Built as a library of its own that the test program loads
// only when it is given actions, so that without them it starts door 2 as the shipped program does,
// without GTK and WebKit.
#include "shell/window_actions.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "support/long_wait.hpp"

namespace {

// Actions still to run, in script order. The entry point fills the queue before the program runs
// its window, and next_action takes from the front.
std::deque<std::string> actions;
uint16_t capture_port = 0;

void next_action();

// How long an action waits for the page to show what it looks for: the suites' long wait.
const std::string PAGE_WAIT_MS = std::to_string(std::chrono::milliseconds(tavrin::test::LONG_WAIT).count());

// Flushes after each line, because stdout into a pipe is block-buffered and a test waiting for the
// line would not see it in time.
void say(const std::string& line) {
  std::printf("TEST %s\n", line.c_str());
  std::fflush(stdout);
}

// Schedules the next action as a one-shot timer of 300 ms. Going back to the main loop between
// actions lets the window and page handle what the last one caused; G_SOURCE_REMOVE keeps the
// timer from firing again.
void later() {
  g_timeout_add(300, [](gpointer) -> gboolean {
    next_action();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// Relies on the web view being the window's direct child. Without a main window the result is
// null.
WebKitWebView* web_view() {
  GtkWindow* window = tavrin::shell::main_window();
  return window ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
}

// Runs `body` as an async function in the page with string arguments and prints "<label> -> result".
void run_in_page(const std::string& label, const std::string& body, const std::vector<std::pair<std::string, std::string>>& args) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The values travel as typed strings and become named variables of the page function, so quotes
  // or line breaks in them need no escaping in the script text.
  for (const auto& [key, value] : args) g_variant_dict_insert(&arguments, key.c_str(), "s", value.c_str());
  // The call returns at once and its callback runs later on the main loop. For this reason callers
  // of run_in_page must not call later() themselves.
  webkit_web_view_call_async_javascript_function(
      web_view(), body.c_str(), -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the copy of the label allocated for this call, so it is freed on the success
        // and the failure path alike.
        std::unique_ptr<std::string> label(static_cast<std::string*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          say(*label + " failed: " + (error ? error->message : "?"));
          if (error) g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          say(*label + " -> " + text);
          g_free(text);
          g_object_unref(value);
        }
        // Reached after a failure too, so one failed action does not stop those behind it.
        later();
      },
      new std::string(label));
}

// encodeURIComponent keeps the name within one path segment. fetch rejects only when no response
// arrives, so an error status is printed like a success, as status, space and body.
void invoke_in_page(const std::string& name, const std::string& json) {
  run_in_page("invoke " + name,
              "const r = await fetch('ipc/' + encodeURIComponent(name), {method: 'POST', headers: {'Content-Type': 'application/json'}, "
              "body: args}); return r.status + ' ' + (await r.text());",
              {{"name", name}, {"args", json}});
}

// The page's visible text on one line, so a script can check what the producer sees.
void print_page_text() {
  run_in_page("page text", "return document.body.innerText.replace(/\\s+/g, ' ').trim();", {});
}

// Clicks the first button or tab whose text is `text`, waiting (up to PAGE_WAIT_MS) for it to appear.
void click_in_page(const std::string& text) {
  run_in_page("click " + text,
              "for (const end = Date.now() + " + PAGE_WAIT_MS + "; Date.now() < end;) { "
              "const b = [...document.querySelectorAll('button, [role=tab]')]"
              ".find((e) => e.textContent.trim() === text); if (b) { b.click(); return 'clicked'; } "
              "await new Promise((r) => setTimeout(r, 100)); } return 'not found';",
              {{"text", text}});
}

// Waits (up to PAGE_WAIT_MS) for `text` to show anywhere on the page.
void wait_for_text(const std::string& text) {
  run_in_page("wait-text " + text,
              "for (const end = Date.now() + " + PAGE_WAIT_MS + "; Date.now() < end;) { "
              "if (document.body.innerText.includes(text)) return 'shown'; "
              "await new Promise((r) => setTimeout(r, 100)); } return 'not shown';",
              {{"text", text}});
}

// Takes one action and splits it at the first space: "resize 800 600" becomes verb "resize" and
// rest "800 600". Each path must lead to one later() or the queue stalls. Page actions and
// snapshot return early because their callbacks call it, while the others fall through to the call
// at the end.
void next_action() {
  if (actions.empty()) return;
  std::string action = actions.front();
  actions.pop_front();
  auto space = action.find(' ');
  std::string verb = action.substr(0, space);
  std::string rest = space == std::string::npos ? "" : action.substr(space + 1);
  say("action " + verb);
  if (verb == "invoke") {
    auto split = rest.find(' ');
    // Without a second space `split` is npos, so the whole rest is the command name and the body
    // defaults to an empty JSON object.
    invoke_in_page(rest.substr(0, split), split == std::string::npos ? "{}" : rest.substr(split + 1));
    return;
  }
  if (verb == "text") {
    print_page_text();
    return;
  }
  if (verb == "script") {
    auto split = rest.find(' ');
    std::string file = rest.substr(0, split);
    std::ifstream in(file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading through stream-buffer iterators leaves the stream's state alone, so this catches a
    // file that did not open. An empty file passes and runs as an empty body.
    if (!in) {
      say("script " + file + " failed: cannot read it");
      later();
      return;
    }
    // Both values reach the script as strings, so it has to convert long_wait_ms to a number
    // before adding it to a time.
    run_in_page("script " + file, body,
                {{"arg", split == std::string::npos ? "" : rest.substr(split + 1)}, {"long_wait_ms", PAGE_WAIT_MS}});
    return;
  }
  if (verb == "click") {
    click_in_page(rest);
    return;
  }
  if (verb == "wait-text") {
    wait_for_text(rest);
    return;
  }
  if (verb == "report-screenshot") {
    // A JPEG begins with the bytes FF D8, so a good reply prints "ffd8", the decoded size and
    // "fits the web view". An error status returns early, before the body is treated as an image.
    run_in_page("report screenshot",
                "const r = await fetch('ipc/capture_report_snapshot', {method: 'POST', body: '{}'}); "
                "if (!r.ok) return r.status + ' ' + (await r.text()); "
                "const bytes = new Uint8Array(await r.arrayBuffer()); "
                "const head = [...bytes.slice(0, 2)].map((b) => b.toString(16)).join(''); "
                "const image = await createImageBitmap(new Blob([bytes], {type: 'image/jpeg'})); "
                "const fits = image.width === innerWidth && image.height === innerHeight; "
                "return head + ' ' + image.width + 'x' + image.height + (fits ? ' fits the web view' : ' does not fit ' + innerWidth + 'x' + innerHeight);",
                {});
    return;
  }
  // The sidebar entry matches by prefix, but the heading must equal the label exactly, and a
  // [role=status] element inside main counts as still loading.
  if (verb == "open") {
    // The sidebar entry whose text starts with the label; answers with the surface's heading and list
    // once the surface has loaded (waiting up to PAGE_WAIT_MS).
    run_in_page("open " + rest,
                "const button = [...document.querySelectorAll('nav button')].find((b) => b.textContent.trim().startsWith(label)); "
                "if (!button) return 'no sidebar entry ' + label; button.click(); "
                "for (const end = Date.now() + " + PAGE_WAIT_MS + "; Date.now() < end;) { const main = document.querySelector('main'); "
                "if (main && main.querySelector('h1')?.textContent === label && !main.querySelector('[role=status]')) "
                "return main.innerText.replace(/\\s+/g, ' ').trim().slice(0, 80); "
                "await new Promise((done) => setTimeout(done, 50)); } return 'still loading';",
                {{"label", rest}});
    return;
  }
  if (verb == "snapshot") {
    // `rest` is captured by copy, since the local one may be gone by the time the callback runs.
    tavrin::shell::snapshot_main_window(rest, [rest](std::string error) {
      say(error.empty() ? "snapshot saved " + rest : "snapshot failed: " + error);
      later();
    });
    return;
  }
  if (verb == "close") {
    // GTK delivers the close request later from the main loop, so its effect shows only to a
    // following action such as `visible`.
    gtk_window_close(tavrin::shell::main_window());
  } else if (verb == "visible") {
    say(std::string("window visible: ") + (gtk_widget_get_visible(GTK_WIDGET(tavrin::shell::main_window())) ? "yes" : "no"));
  } else if (verb == "tray") {
    tavrin::shell::on_tray_menu(rest);
  } else if (verb == "resize") {
    int width = 0, height = 0;
    std::sscanf(rest.c_str(), "%d %d", &width, &height);
    gtk_window_resize(tavrin::shell::main_window(), width, height);
  } else if (verb == "icon") {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(tavrin::shell::main_window()));
    GdkAtom type = nullptr;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    // The property holds width, height and then pixels. `length` counts bytes and each item
    // arrives as a long, so with 8-byte longs at least 16 bytes are needed before the first two
    // values may be read.
    if (window && gdk_property_get(window, gdk_atom_intern("_NET_WM_ICON", FALSE), gdk_atom_intern("CARDINAL", FALSE), 0,
                                   G_MAXLONG, FALSE, &type, &format, &length, &data) &&
        format == 32 && length >= static_cast<gint>(2 * sizeof(long))) {
      const long* values = reinterpret_cast<const long*>(data);  // 32-bit items arrive as longs
      say("window icon: " + std::to_string(values[0]) + "x" + std::to_string(values[1]));
    } else {
      say("window icon: none");
    }
    // Also right when no property was found, as g_free accepts null.
    g_free(data);
  } else if (verb == "live-sim") {
    const char* program = std::getenv("TAVRIN_TEST_LIVE_SIM");
    std::string port = std::to_string(capture_port);
    // The array only borrows the strings of `port` and `rest`. Both outlive the call because
    // g_spawn_sync returns after the child has ended.
    gchar* argv[] = {const_cast<gchar*>(program ? program : "live-sim"), const_cast<gchar*>(rest.c_str()),
                     const_cast<gchar*>("--port"), port.data(), nullptr};
    gint status = 0;
    GError* error = nullptr;
    // Blocks the main loop while the scenario plays, so the window handles no events meanwhile and
    // the next action starts after its end. A false result means the program could not be run.
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status, &error)) {
      say(std::string("live-sim failed: ") + (error ? error->message : "?"));
      if (error) g_error_free(error);
    }
  } else if (verb == "size") {
    int width = 0, height = 0;
    gtk_window_get_size(tavrin::shell::main_window(), &width, &height);
    say("window size: " + std::to_string(width) + "x" + std::to_string(height) + " title: " +
        gtk_window_get_title(tavrin::shell::main_window()));
  } else {
    say("unknown action " + verb);
  }
  later();
}

// The casts matter for UTF-8 text: std::isspace is undefined for negative values, which a plain
// char can hold.
std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

// Splits the script at each ';' and queues the trimmed parts, dropping empty ones: "text; ; size"
// queues "text" and "size". There is no quoting, so an action cannot contain a ';' itself. C
// linkage keeps the symbol's name unmangled, which the lookup by WINDOW_ACTIONS_ENTRY depends on.
extern "C" void tavrin_test_window_actions(const char* script, uint16_t port) {
  capture_port = port;
  std::string text = script;
  size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(';', start);
    auto action = trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!action.empty()) actions.push_back(action);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Starts the chain; from then on each action schedules its successor.
  tavrin::shell::set_page_ready_handler([](std::string_view) { later(); });
}
