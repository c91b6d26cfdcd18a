/*
 * Runs the main window and its web view and connects the page with the rest of the program in both
 * directions. Requests on the app's scheme arrive in on_scheme_request, which serves assets, takes
 * the page's reports or passes commands to the router, whose replies come back through
 * post_to_main. Events go the other way: emit_to_page queues them from any thread, and the main
 * loop hands the page one batch at a time. create_main_window sets the pointers the handlers rely
 * on and must run before a page can load.
 */
#include "shell/window.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <webkit2/webkit2.h>

#include "shell/asset_table.hpp"
#include "shell/close_to_tray.hpp"
#include "shell/command_router.hpp"
#include "shell/event_interest.hpp"
#include "shell/freed_memory.hpp"
#include "shell/logging.hpp"
#include "shell/main_thread.hpp"
#include "shell/managed_state.hpp"
#include "shell/page_events.hpp"
#include "shell/notifications.hpp"

namespace tavrin::shell {
namespace {

// Null until create_main_window runs; show_main_window checks it and does nothing before then.
GtkWindow* window_ = nullptr;
WebKitWebView* web_view_ = nullptr;
// Borrowed, not owned: the router must outlive every request the web view can still send.
CommandRouter* router_ = nullptr;
std::function<void(std::string_view)> page_ready_;
// Not reset on a reload, so the page is reported ready once per run.
bool page_ready_sent_ = false;
bool first_screen_shown_ = false;

// Reached with a command's name from on_scheme_request, or with an empty name from the timer in
// on_load_changed. Whichever comes first wins and the later call returns at once. Both run on the
// main thread, so the flag needs no lock.
void page_ready(std::string_view first_command) {
  if (page_ready_sent_) return;
  page_ready_sent_ = true;
  if (first_command.empty()) {
    logger()->info("Interface loaded; it has sent no command yet");
  } else {
    logger()->info("Interface connected (first command: {})", first_command);
  }
  if (page_ready_) page_ready_(first_command);
}

// Answers one scheme request on the main thread.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const std::string* policy) {
  // The web view reads the reply's own bytes (pages of a take run to several MB): no copy is made.
  auto* owned = new std::string(std::move(body));
  // The bytes point into the string's own buffer, so the string must live until the last reference
  // to them is dropped, which can be long after this function returns. The free function deletes
  // it then, not here.
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer text) {
    auto* reply = static_cast<std::string*>(text);
    // The size is read before the delete, because it is still needed afterwards.
    const std::size_t size = reply->size();
    delete reply;
    give_back_freed_memory(size);
  }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once explicit headers are given, the page's fetch sees only these: without the type here
  // every command reply would reach the interface as raw bytes.
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // Only assets bring a policy; command replies pass null and get no such header.
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references held here. The web view keeps the ones it needs while it reads,
  // and the last release of the bytes frees the text.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers with a file's bytes, read by the web view as it consumes them.
void finish_with_file(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                      const commands::FileBody& body) {
  // The stream is created with TRUE below and so closes its descriptor when it is done. The
  // duplicate gives it one of its own; otherwise it would close the descriptor that body.file
  // still owns.
  int fd = ::dup(body.file->get());
  if (fd < 0) {
    finish(request, 500, "text/plain; charset=utf-8", "Couldn't read the file: " + std::string(std::strerror(errno)), nullptr);
    return;
  }
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  // The length given to the web view is body.size, not a size asked from the file here.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Gives an empty string for a request without a body. It reads synchronously on the main thread,
// 16384 bytes at most per turn, so a body of 40000 bytes takes at least three reads.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[16384];
  while (true) {
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    // 0 is the end of the body and a negative value an error; both stop the loop.
    if (got <= 0) break;
    body.append(buffer, static_cast<size_t>(got));
  }
  g_object_unref(stream);
  return body;
}

// The checks run from general to specific: first the web view and address, then method and origin
// for reports and commands, then the path. What no earlier branch takes is served as an asset.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "/";
  if (webkit_uri_scheme_request_get_web_view(request) != web_view_ || !is_app_url(uri)) {
    finish(request, 403, "text/plain; charset=utf-8", "Forbidden", nullptr);
    return;
  }
  config::Caller caller;
  const bool page_report = path == "/listening" || path == "/shown";
  if (page_report || path.starts_with("/ipc/")) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // A request without an Origin header counts as the app's own page; only a header naming
    // another origin makes own_page false.
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // Commands come by POST; only the app's own page counts as ours (the authority refuses
    // another origin's calls by name).
    bool own_page = !origin || std::string_view(origin) == APP_ORIGIN;
    if (!method || std::string_view(method) != "POST" || (page_report && !own_page)) {
      finish(request, 403, "text/plain; charset=utf-8", "Forbidden", nullptr);
      return;
    }
    caller.own_page = own_page;
    // A command from another origin is not stopped here: it goes on with its origin recorded, so
    // that the refusal can name it.
    if (!own_page) caller.remote_url = origin;
  }
  if (path == "/listening") {
    // The page names the events it listens to whenever that set changes.
    window_page_interest().replace(parse_event_names(read_body(request)));
    finish(request, 204, "text/plain; charset=utf-8", "", nullptr);
    return;
  }
  if (path == "/shown") {
    // The page has painted its first screen: its first command comes before anything is drawn.
    if (!first_screen_shown_) logger()->info("First screen shown");
    // Later reports, such as after a reload, still get their 204 but are not logged again.
    first_screen_shown_ = true;
    finish(request, 204, "text/plain; charset=utf-8", "", nullptr);
    return;
  }
  if (path.starts_with("/ipc/")) {
    // The first five characters are "/ipc/", so for /ipc/abc the decoder gets "abc".
    std::string name = decode_command_name(std::string_view(path).substr(5));
    page_ready(name);
    // The reply can come after this handler has returned, so the request needs a reference of its
    // own until it is answered. The unref in the posted lambda matches it, which relies on the
    // router replying exactly once: no reply would leak the request, and a second would use it
    // after its release.
    g_object_ref(request);
    router_->submit(Door::Window, caller, name, read_body(request), [request](IpcReply reply) {
      // The router may reply on another thread, while the request may only be finished on the main
      // one. The lambda is mutable so that the body can be moved out instead of copied.
      post_to_main([request, reply = std::move(reply)]() mutable {
        if (reply.file) {
          finish_with_file(request, reply.status, reply.content_type, *reply.file);
        } else {
          finish(request, reply.status, reply.content_type, std::move(reply.body), nullptr);
        }
        g_object_unref(request);
      });
    });
    return;
  }
  auto served = serve_asset(embedded_index(), path);
  finish(request, served.status, served.content_type, std::move(served.body), served.policy ? &*served.policy : nullptr);
}

// Returning TRUE tells WebKit that the decision was made here, FALSE leaves it to the default.
// Decisions about responses take the second way. A new window is refused even for an address of
// the app, since only a navigation action can pass the test below.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_url(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    logger()->warn("Refused to leave the app for {}", uri ? uri : "(no address)");
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Clearing at the start of a load drops the old page's event names before the new page can report
// its own through /listening.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // A new page listens to nothing until it says so.
  if (event == WEBKIT_LOAD_STARTED) window_page_interest().clear();
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Gives the page 8 seconds after loading to send its first command before it is reported ready
  // without one. If a command came earlier, page_ready ignores this call. The timer fires once per
  // finished load.
  g_timeout_add_seconds(8, [](gpointer) -> gboolean {
    page_ready("");
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// FALSE lets GTK go on and destroy the window, TRUE keeps it alive for show_main_window. When the
// close-to-tray state is not available, closing ends the program.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  auto flag = managed<close_to_tray::CloseToTray>("CloseToTray", "flag", "close");
  bool keep = flag && (*flag)->enabled.load(std::memory_order_relaxed);
  if (!keep) {
    request_exit(0);
    return FALSE;
  }
  // The payload is JSON text, so this reaches the page as the boolean false, not as a string.
  emit_to_page("tavrin://window-visibility", "false");
  gtk_widget_hide(GTK_WIDGET(window_));
  explain_tray_once();
  return TRUE;
}

}  // namespace

// The character after the origin must be "/" or the end. With an origin O, "O" and "O/x" pass but
// "Ox" does not; a bare prefix test would also accept a longer host name that begins the same way.
bool is_app_url(std::string_view uri) {
  return uri.starts_with(APP_ORIGIN) && (uri.size() == APP_ORIGIN.size() || uri[APP_ORIGIN.size()] == '/');
}

// The order matters: the router and the scheme handler are in place before a web view exists, and
// the signals are connected before the first load, so that load already passes through
// on_decide_policy and on_load_changed. Main thread only, as GTK requires.
void create_main_window(const config::WindowConfig& config, CommandRouter& router) {
  router_ = &router;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "tavrin", on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Makes WebKit treat the scheme's pages as a secure context; the next call lets cross-origin
  // requests to the scheme follow the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, "tavrin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavrin");
  // Proxy variables must never reroute the app's own traffic.
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The temporary string lives until the end of the statement, long enough for GTK to copy the
  // title.
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_role(window_, std::string(config.label).c_str());

  web_view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), nullptr);

  webkit_web_view_load_uri(web_view_, (std::string(APP_ORIGIN) + "/" + std::string(config.url)).c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

GtkWindow* main_window() { return window_; }

// Covers both ways the window can be out of sight: deiconify for a minimised window, show for one
// that on_delete hid. The event at the end is the counterpart of the "false" sent there.
void show_main_window() {
  if (!window_) return;
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
  emit_to_page("tavrin://window-visibility", "true");
}

namespace {

// Exists independently of the window, so events can be queued before the window is created.
PageEventQueue page_events_;

// Declared ahead because page_ran_events and deliver_page_events call each other.
void deliver_page_events();

// Closes the cycle: take_batch, the call into the page, then this callback. If more was queued
// meanwhile, the next batch starts at once; if not, delivered() ends the delivery and the next
// emit_to_page schedules a new one.
void page_ran_events(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  // A page that failed to run the batch (reloading, gone) is past those events either way.
  if (error) g_error_free(error);
  if (page_events_.delivered()) deliver_page_events();
}

// Main thread: everything queued in one call; the next waits until the page has run it.
void deliver_page_events() {
  // With a web view, one batch is sent and the function returns, leaving the delivery marked as
  // running until page_ran_events. Without one, the loop must go on until take_batch returns
  // nothing, because that clears the mark; stopping earlier would leave it set, and no later push
  // would schedule a delivery.
  while (auto batch = page_events_.take_batch()) {
    if (!web_view_) continue;  // nobody to deliver to: dropped
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The variant copies the text, so `batch` may go out of scope while the page is still running
    // the call.
    g_variant_dict_insert(&arguments, "batch", "s", batch->c_str());
    webkit_web_view_call_async_javascript_function(web_view_, DELIVER_BATCH_FUNCTION.data(),
                                                   static_cast<gssize>(DELIVER_BATCH_FUNCTION.size()),
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                   page_ran_events, nullptr);
    return;
  }
}

}  // namespace

void emit_to_page(std::string name, std::string payload_json) {
  // False means a delivery is already scheduled or running and will take this event along: 100
  // events sent before the main loop turns need only one idle source.
  if (!page_events_.push(std::move(name), std::move(payload_json))) return;
  // Always through the main loop, even before it runs or after it ended (capture emits then too):
  // unlike post_to_main, an idle source never runs the web view's work on the sender's thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        deliver_page_events();
        // One turn is enough, since later batches are started from page_ran_events.
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

// A handler set after the page was reported ready is not called. It is read on the main thread
// without a lock, so set it there or before the main loop runs.
void set_page_ready_handler(std::function<void(std::string_view)> handler) { page_ready_ = std::move(handler); }

namespace {

// The web view's visible area, handed to `use` on the main thread: the picture (freed afterwards)
// or none, with WebKit's error text when it gave one.
void snapshot_visible(std::function<void(cairo_surface_t* surface, const char* error)> use) {
  using Use = std::function<void(cairo_surface_t*, const char*)>;
  // Returns before the picture exists. The callable is moved to the heap to survive until then,
  // and the callback takes it back into a unique_ptr, which frees it. Callers check web_view_
  // first.
  webkit_web_view_get_snapshot(
      web_view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Use> use(static_cast<Use*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        (*use)(surface, error ? error->message : nullptr);
        // The surface and the error text are released right after `use` returns, so `use` must not
        // keep either.
        if (surface) cairo_surface_destroy(surface);
        if (error) g_error_free(error);
      },
      new Use(std::move(use)));
}

}  // namespace

// `done` gets an empty string on success and an error text otherwise. Without a window it is
// called before this function returns, else later from the main loop, which is why the path is
// captured by copy.
void snapshot_main_window(const std::string& png_path, std::function<void(std::string)> done) {
  if (!web_view_) {
    done("the window does not exist");
    return;
  }
  snapshot_visible([png_path, done = std::move(done)](cairo_surface_t* surface, const char* error) {
    if (!surface) {
      done(error ? error : "no image");
      return;
    }
    auto status = cairo_surface_write_to_png(surface, png_path.c_str());
    done(status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status));
  });
}

// Hands over the JPEG bytes instead of writing a file; `done` is called at the same times as in
// snapshot_main_window.
void snapshot_main_window_jpeg(std::function<void(std::expected<std::string, std::string>)> done) {
  if (!web_view_) {
    done(std::unexpected(std::string("Couldn't reach Tavrin's window: the window does not exist")));
    return;
  }
  snapshot_visible([done = std::move(done)](cairo_surface_t* surface, const char* error) {
    // An image that came with an error counts as the image.
    if (!surface) {
      done(std::unexpected(error ? std::string("Couldn't take the screenshot: ") + error
                                 : std::string("Couldn't take the screenshot.")));
      return;
    }
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    // cairo reports 0 for the size of a surface that is not an image. Such a surface gives no
    // pixbuf, and `saved` below then turns false without a separate check.
    GdkPixbuf* pixbuf = width > 0 && height > 0 ? gdk_pixbuf_get_from_surface(surface, 0, 0, width, height) : nullptr;
    gchar* buffer = nullptr;
    gsize size = 0;
    // The option list is pairs of strings ended by a null. On success the buffer belongs to the
    // caller, hence the g_free after the copy.
    bool saved = pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
    if (pixbuf) g_object_unref(pixbuf);
    if (!saved) {
      done(std::unexpected(std::string("Couldn't convert the screenshot.")));
      return;
    }
    // JPEG data can contain zero bytes, so the length must be passed along.
    std::string bytes(buffer, size);
    g_free(buffer);
    done(std::move(bytes));
  });
}

}  // namespace tavrin::shell
