// The built-in application context: the values the shell receives.

#include "app/context.hpp"

#include <gtest/gtest.h>

namespace {

// Checks the generated context against the application's fixed settings: one main window with its
// size and minimum size, the deep-link scheme, both security switches, the default icon, access
// grants and the embedded page assets.
TEST(AppContextTest, CarriesTheApplicationsConfiguration) {
  auto built = app::generate_context();
  ASSERT_TRUE(built) << built.error();
  const shell::AppContext& context = *built;
  EXPECT_EQ(context.package.product_name, "Velmora");
  EXPECT_EQ(context.package.version.text(), "2.0.1");
  EXPECT_EQ(context.package.identifier, app::kIdentifier);
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& window = context.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Velmora");
  EXPECT_EQ(window.width, 1000);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 600);
  EXPECT_EQ(window.min_height, 400);
  EXPECT_EQ(window.theme, shell::Theme::light);
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"velmora"});
  EXPECT_TRUE(context.security.asset_protocol);
  EXPECT_TRUE(context.security.content_security_policy);
  EXPECT_EQ(context.default_icon.width, 32);
  EXPECT_EQ(context.default_icon.height, 32);
  // A 32 by 32 icon with four bytes per RGBA pixel takes 4096 bytes.
  EXPECT_EQ(context.default_icon.rgba.size(), 4096u);
  EXPECT_FALSE(context.access.grants.empty());
  ASSERT_NE(context.assets, nullptr);
  EXPECT_NE(context.assets->find("/index.html"), nullptr);
}

// Two calls return the same assets pointer and the same icon pixel address. This shows the context
// points at data held in place rather than building its own copy on each call.
TEST(AppContextTest, RefersToThePageFilesInPlace) {
  auto first = app::generate_context();
  auto second = app::generate_context();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->assets, second->assets);
  EXPECT_EQ(first->default_icon.rgba.data(), second->default_icon.rgba.data());
}

}  // namespace
