#pragma once
// A system library opened on first use instead of linked. A linked library
// joins the process's global scope, and every symbol the toolkit's libraries
// resolve later (the GL stack's included) walks that scope: libcurl's TLS
// stack and PulseAudio's codecs, linked, delay the window's first paint by
// tens of milliseconds. Opened local, so its symbols stay out of that scope;
// it stays open for the life of the process.

#include "common/result.hpp"

#include <initializer_list>
#include <mutex>

namespace common {

class SystemLibrary {
 public:
  // Opened through the loader's own search (its cache, the system folders).
  // Fails with "Failed to load <soname>: <the loader's cause>".
  static Result<SystemLibrary> open(const char* soname);

  // Points `fn` at the library's function `name`; fails with
  // "Failed to load <soname>: <the loader's cause>" when it has none.
  template <typename Fn>
  Status bind(const char* name, Fn*& fn) const {
    auto found = address(name);
    if (!found) return found.failure();
    fn = reinterpret_cast<Fn*>(*found);
    return {};
  }

 private:
  SystemLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}
  Result<void*> address(const char* name) const;

  const char* soname_;
  void* handle_;
};

// The first failure of several binds, in order; success when each bound.
Status first_failure(std::initializer_list<Status> binds);

// `soname`'s functions bound into one Table by `bind_all`, opened on the first
// call and then the same for the life of the process; a failure is retried by
// the next call.
template <typename Table>
Result<const Table*> bound_once(const char* soname, Status (*bind_all)(const SystemLibrary&, Table&)) {
  static std::mutex lock;
  static Table table;
  static bool bound = false;
  std::lock_guard guard(lock);
  if (!bound) {
    auto library = SystemLibrary::open(soname);
    if (!library) return library.failure();
    Table found{};
    if (auto status = bind_all(*library, found); !status) return status.failure();
    table = found;
    bound = true;
  }
  return &table;
}

}  // namespace common
