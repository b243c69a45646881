#pragma once
// Lets a driving script resize the window and save what the web view shows,
// through the message handler "velmoraShot":
//
//   await window.webkit.messageHandlers.velmoraShot.postMessage({ resize: [600, 400] })
//   await window.webkit.messageHandlers.velmoraShot.postMessage({ snapshot: '/tmp/x/dashboard-600x400.png' })
//
// Each answers null when done, or a text naming what failed. The script waits
// for the page to see the new size itself before it takes a snapshot.

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace window_shots {

void attach(GtkWindow* window, WebKitWebView* view);

}  // namespace window_shots
