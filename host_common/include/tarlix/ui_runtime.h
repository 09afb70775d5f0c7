#ifndef TARLIX_UI_RUNTIME_H
#define TARLIX_UI_RUNTIME_H

/*
 * The embedding interface between a host program and the application
 * library `app`.
 *
 * The application library carries its own UI runtime (the toolkit that draws
 * the screens and runs the application's event loop). A host loads the
 * library, resolves ONE symbol, TARLIX_UI_RUNTIME_API_SYMBOL, and reaches
 * everything else through the returned function table. The host needs no
 * headers of the toolkit; only plain C types cross this boundary. Every text
 * is UTF-8 and NUL-terminated; message payloads are byte buffers encoded with
 * the standard method codec (tarlix/standard_codec.h).
 *
 * Typical host:
 *
 *   void* lib = dlopen("app.so") / LoadLibraryW(L"data\\app.so");
 *   TarlixUiRuntimeApiGetter get = (TarlixUiRuntimeApiGetter)
 *       dlsym(lib, TARLIX_UI_RUNTIME_API_SYMBOL) / GetProcAddress(...);
 *   const TarlixUiRuntimeApi* api = get();
 *   if (!api || api->abi_version != TARLIX_UI_RUNTIME_ABI_VERSION) fail;
 *
 *   TarlixUiProject project = {sizeof project, "data/assets", NULL,
 *                              "data/app.so", argc, argv};
 *   TarlixUiRuntime* rt = api->runtime_create(&project);
 *   api->messenger_set_handler(rt, "vpn/native", on_app_call, window);
 *   TarlixUiView* view = api->view_create(rt, width, height, parent_hwnd);
 *   // the application's entry has now run inside the view
 *   ... drive the event loop (below) ...
 *   api->view_destroy(view);
 *   api->runtime_destroy(rt);
 *
 * Threads. Every function must be called on the thread that created the
 * runtime (the UI thread), and every callback is called on that thread.
 * One runtime per process; it may hold several views.
 *
 * Driving the event loop.
 *   - Windows: the host keeps its own GetMessageW / TranslateMessage /
 *     DispatchMessageW loop. The runtime's windows and timers live on the
 *     same thread, so their messages arrive through that loop. After each
 *     dispatched message the host calls runtime_process_events(), which runs
 *     the runtime's own queued work (posted events, deferred deletions,
 *     replies). Alternatively the host may call runtime_run(), which runs the
 *     runtime's loop, dispatches every message of the thread (the host's
 *     window included) and returns when WM_QUIT arrives or runtime_quit() is
 *     called.
 *   - Linux: there is no host message loop; the host calls runtime_run()
 *     and it returns after runtime_quit() (or when the last window closes,
 *     unless a close handler refuses the close).
 *
 * Messenger. Named channels carry encoded method calls and replies:
 *   - application -> host: the host installs a handler per channel name with
 *     messenger_set_handler(). The handler receives the message and a
 *     response handle, and must answer exactly once with
 *     messenger_respond() (during the call or later, on the UI thread). An
 *     empty response means "not implemented". Calls for a channel without a
 *     handler are answered "not implemented" by the runtime.
 *   - host -> application: messenger_send() queues a message for the
 *     application's handler of that channel. The reply callback, when given,
 *     is called exactly once, never before messenger_send() returns, with
 *     the reply bytes (empty: no handler / not implemented). Replies still
 *     outstanding when the runtime is destroyed are delivered as empty.
 *   Buffers passed to callbacks are valid only during the callback.
 *
 * Return values: functions returning int give 1 for success / true and 0
 * for failure / false; NULL handles are accepted everywhere and make the
 * call fail or do nothing.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARLIX_UI_RUNTIME_ABI_VERSION 1u
#define TARLIX_UI_RUNTIME_API_SYMBOL "tarlix_ui_runtime_api"

/* The library defines TARLIX_UI_RUNTIME_BUILD when it compiles itself. */
#if defined(_WIN32)
#if defined(TARLIX_UI_RUNTIME_BUILD)
#define TARLIX_UI_RUNTIME_EXPORT __declspec(dllexport)
#else
#define TARLIX_UI_RUNTIME_EXPORT __declspec(dllimport)
#endif
#else
#define TARLIX_UI_RUNTIME_EXPORT __attribute__((visibility("default")))
#endif

typedef struct TarlixUiRuntime TarlixUiRuntime;   /* opaque */
typedef struct TarlixUiView TarlixUiView;         /* opaque */
typedef struct TarlixUiResponse TarlixUiResponse; /* opaque, one pending reply */

/* What the runtime is started with. Relative paths are resolved against the
 * directory of the host executable, not the working directory. */
typedef struct TarlixUiProject {
  size_t struct_size;             /* sizeof(TarlixUiProject) */
  const char* assets_path;        /* the application's assets folder; may be NULL */
  const char* icu_data_path;      /* ICU data file; may be NULL (the runtime may not need it) */
  const char* app_library_path;   /* path of the application library; informational */
  int argument_count;             /* entry arguments handed to the application */
  const char* const* arguments;   /* argument_count UTF-8 texts; may be NULL when 0 */
} TarlixUiProject;

/* Application -> host message. `response` must be answered exactly once
 * with messenger_respond(). */
typedef void (*TarlixUiMessageHandler)(const char* channel, const uint8_t* message, size_t message_size,
                                       TarlixUiResponse* response, void* user_data);

/* Reply to a host -> application message. */
typedef void (*TarlixUiReplyCallback)(const uint8_t* reply, size_t reply_size, void* user_data);

/* A one-shot notification (next frame). */
typedef void (*TarlixUiCallback)(void* user_data);

/* Asked when the user closes a top-level view (Linux); return 1 to let the
 * view close, 0 to keep it (the host may then hide it). */
typedef int (*TarlixUiCloseCallback)(void* user_data);

typedef struct TarlixUiRuntimeApi {
  uint32_t struct_size;  /* sizeof(TarlixUiRuntimeApi) of the library */
  uint32_t abi_version;  /* TARLIX_UI_RUNTIME_ABI_VERSION of the library */

  /* Runtime life. runtime_create returns NULL on failure (bad project,
   * a second runtime in the process). */
  TarlixUiRuntime* (*runtime_create)(const TarlixUiProject* project);
  void (*runtime_destroy)(TarlixUiRuntime* runtime);

  /* Event loop: see "Driving the event loop" above. runtime_run returns the
   * exit code given to runtime_quit (0 for WM_QUIT / last window closed).
   * runtime_process_events never blocks. */
  int (*runtime_run)(TarlixUiRuntime* runtime);
  void (*runtime_quit)(TarlixUiRuntime* runtime, int exit_code);
  void (*runtime_process_events)(TarlixUiRuntime* runtime);

  /* Re-reads the system's font list (call on WM_FONTCHANGE). */
  void (*runtime_reload_system_fonts)(TarlixUiRuntime* runtime);

  /* Re-binds the library's standard output and error to the process's
   * current console (call after AllocConsole / AttachConsole). */
  void (*resync_output_streams)(void);

  /* Views. view_create makes a view of width x height physical pixels. With
   * a parent (Windows: the host's HWND) the view is a visible child window
   * at (0, 0) of the parent; with NULL it is a visible top-level window.
   * The application's entry runs inside the view before view_create
   * returns. Returns NULL on failure. */
  TarlixUiView* (*view_create)(TarlixUiRuntime* runtime, int32_t width, int32_t height, void* parent_window);
  void (*view_destroy)(TarlixUiView* view);

  /* The view's native window (Windows: its child HWND), or NULL. */
  void* (*view_native_window)(TarlixUiView* view);

  /* Calls `callback` once, after the view has presented its next frame (or
   * soon, when the view cannot draw because it is not on screen). A newer
   * registration replaces one not yet called. */
  void (*view_set_next_frame_callback)(TarlixUiView* view, TarlixUiCallback callback, void* user_data);

  /* Schedules a complete redraw of the view. */
  void (*view_force_redraw)(TarlixUiView* view);

  /* Shows (1) or hides (0) a top-level view; resizes any view. */
  void (*view_set_visible)(TarlixUiView* view, int visible);
  void (*view_resize)(TarlixUiView* view, int32_t width, int32_t height);

  /* Installs or (NULL) removes the close handler of a top-level view. */
  void (*view_set_close_callback)(TarlixUiView* view, TarlixUiCloseCallback callback, void* user_data);

  /* Offers a message of the host's top-level window (Windows). Returns 1
   * when the runtime consumed it and stored the window procedure's result in
   * *result; 0 when the host should handle it. */
  int (*view_handle_top_level_message)(TarlixUiView* view, void* hwnd, uint32_t message, uintptr_t wparam,
                                       intptr_t lparam, intptr_t* result);

  /* Messenger. set_handler with a NULL handler removes it. */
  int (*messenger_set_handler)(TarlixUiRuntime* runtime, const char* channel, TarlixUiMessageHandler handler,
                               void* user_data);
  int (*messenger_send)(TarlixUiRuntime* runtime, const char* channel, const uint8_t* message,
                        size_t message_size, TarlixUiReplyCallback reply, void* user_data);
  /* Answers one application -> host message and releases `response`.
   * Returns 0 (and does nothing) when `response` is NULL. Responses not
   * answered when the runtime is destroyed are released with it and must
   * not be used afterwards. */
  int (*messenger_respond)(TarlixUiResponse* response, const uint8_t* reply, size_t reply_size);
} TarlixUiRuntimeApi;

typedef const TarlixUiRuntimeApi* (*TarlixUiRuntimeApiGetter)(void);

/* The one symbol a host resolves. */
TARLIX_UI_RUNTIME_EXPORT const TarlixUiRuntimeApi* tarlix_ui_runtime_api(void);

/* The same operations as exported functions, for hosts that link the
 * library directly. */
TARLIX_UI_RUNTIME_EXPORT TarlixUiRuntime* tarlix_ui_runtime_create(const TarlixUiProject* project);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_runtime_destroy(TarlixUiRuntime* runtime);
TARLIX_UI_RUNTIME_EXPORT int tarlix_ui_runtime_run(TarlixUiRuntime* runtime);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_runtime_quit(TarlixUiRuntime* runtime, int exit_code);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_runtime_process_events(TarlixUiRuntime* runtime);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_runtime_reload_system_fonts(TarlixUiRuntime* runtime);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_resync_output_streams(void);
TARLIX_UI_RUNTIME_EXPORT TarlixUiView* tarlix_ui_view_create(TarlixUiRuntime* runtime, int32_t width,
                                                             int32_t height, void* parent_window);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_view_destroy(TarlixUiView* view);
TARLIX_UI_RUNTIME_EXPORT void* tarlix_ui_view_native_window(TarlixUiView* view);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_view_set_next_frame_callback(TarlixUiView* view,
                                                                     TarlixUiCallback callback,
                                                                     void* user_data);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_view_force_redraw(TarlixUiView* view);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_view_set_visible(TarlixUiView* view, int visible);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_view_resize(TarlixUiView* view, int32_t width, int32_t height);
TARLIX_UI_RUNTIME_EXPORT void tarlix_ui_view_set_close_callback(TarlixUiView* view,
                                                                TarlixUiCloseCallback callback,
                                                                void* user_data);
TARLIX_UI_RUNTIME_EXPORT int tarlix_ui_view_handle_top_level_message(TarlixUiView* view, void* hwnd,
                                                                     uint32_t message, uintptr_t wparam,
                                                                     intptr_t lparam, intptr_t* result);
TARLIX_UI_RUNTIME_EXPORT int tarlix_ui_messenger_set_handler(TarlixUiRuntime* runtime, const char* channel,
                                                             TarlixUiMessageHandler handler, void* user_data);
TARLIX_UI_RUNTIME_EXPORT int tarlix_ui_messenger_send(TarlixUiRuntime* runtime, const char* channel,
                                                      const uint8_t* message, size_t message_size,
                                                      TarlixUiReplyCallback reply, void* user_data);
TARLIX_UI_RUNTIME_EXPORT int tarlix_ui_messenger_respond(TarlixUiResponse* response, const uint8_t* reply,
                                                         size_t reply_size);

#ifdef __cplusplus
}
#endif

#endif /* TARLIX_UI_RUNTIME_H */
