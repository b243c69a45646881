#pragma once
// An AssetMap built at run time from a page's build folder, so that the page
// tests can serve a page built with test settings without rebuilding the
// executable. Compresses and hashes like the build step does.

#include "common/result.hpp"
#include "platform/shell/asset_map.hpp"

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace page_test {

class FolderAssets {
 public:
  static common::Result<std::unique_ptr<FolderAssets>> load(const std::filesystem::path& folder);

  const shell::AssetMap& map() const { return *map_; }

 private:
  FolderAssets() = default;

  std::deque<std::string> texts_;  // paths and hashes the views point into
  std::vector<unsigned char> blob_;
  std::vector<shell::AssetEntry> entries_;
  std::vector<std::string_view> script_hashes_;
  std::deque<std::vector<std::string_view>> inline_lists_;
  std::vector<shell::InlineScriptHashes> inline_hashes_;
  std::unique_ptr<shell::AssetMap> map_;
};

}  // namespace page_test
