#pragma once
// Resources that the page holds by id between calls (open files, prepared
// HTTP requests), shared by the plug-ins and closed by plugin:resources|close.
// Ids are the page's numbers as they came: one never handed out names nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace plugins {

class ResourceTable {
 public:
  template <class T>
  std::uint64_t add(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    const auto rid = next_++;
    resources_.emplace(rid, Entry{std::type_index(typeid(T)), std::move(resource)});
    return rid;
  }

  // The resource `rid` when it exists and is a T; an id of another kind gives null.
  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end() || it->second.kind != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.resource);
  }

  bool close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return resources_.erase(rid) > 0;
  }

 private:
  struct Entry {
    std::type_index kind;
    std::shared_ptr<void> resource;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> resources_;
};

}  // namespace plugins
