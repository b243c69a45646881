/*
 * Builds the application's shell context from compiled-in values: the package identity, one main
 * window, the security flags, the deep-link scheme, the window icon embedded by the asm block, and
 * the page's access rights and files. generate_context returns a failure instead of a context when
 * the access rights grant nothing, or when the page files lack the main window's page.
 */
#include "app/context.hpp"

#include "platform/plugins/page_access_rights.hpp"

// The 32 by 32 RGBA window icon, carried in the executable.
asm(".section .rodata\n.balign 16\n.globl velmora_window_icon\n.hidden velmora_window_icon\n"
    "velmora_window_icon:\n.incbin \"" VELMORA_ICON_RGBA "\"\n.previous");
extern "C" const unsigned char velmora_window_icon[];

namespace app {
namespace {

constexpr int kIconSize = 32;

shell::WindowConfig main_window(const std::string& title) {
  shell::WindowConfig window;
  window.label = "main";
  window.page = "index.html";
  window.title = title;
  window.width = 1000;
  window.height = 800;
  window.min_width = 600;
  window.min_height = 400;
  window.theme = shell::Theme::light;
  return window;
}

}  // namespace

common::Result<shell::AppContext> generate_context() {
  shell::AppContext context;
  context.package = {"Velmora", kVersion, kIdentifier};
  context.windows.push_back(main_window(context.package.product_name));
  context.security = {true, true};
  context.deep_link_schemes = {"velmora"};
  // The span's length is computed here rather than read from the embedded file: 32 × 32 pixels × 4
  // bytes = 4096 bytes.
  context.default_icon = {kIconSize, kIconSize,
                          std::span<const unsigned char>(velmora_window_icon, kIconSize * kIconSize * 4)};
  context.access = plugins::page_access_rights(kModelDownloadUrl);
  if (context.access.grants.empty()) return common::fail("the page's access rights are empty");
  context.assets = &page_assets();
  // Asset keys begin with a slash, so the page "index.html" is looked up as "/index.html".
  if (context.assets->find("/" + context.windows.front().page) == nullptr)
    return common::fail("the page files have no " + context.windows.front().page);
  return context;
}

}  // namespace app
