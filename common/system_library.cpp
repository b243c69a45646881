/*
 * Wraps dlopen and dlsym so that each loader failure becomes a Result failure naming the library
 * and the loader's own cause.
 */
#include "common/system_library.hpp"

#include <dlfcn.h>

#include <string>

namespace common {
namespace {

std::string dl_cause() {
  const char* cause = ::dlerror();
  return cause != nullptr ? cause : "unknown cause";
}

}  // namespace

Result<SystemLibrary> SystemLibrary::open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(std::string("Failed to load ") + soname + ": " + dl_cause());
  return SystemLibrary(soname, handle);
}

// Clears any pending dlerror text first, so the cause read after a null dlsym belongs to this
// lookup and not to an earlier call.
Result<void*> SystemLibrary::address(const char* name) const {
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (found == nullptr) return fail(std::string("Failed to load ") + soname_ + ": " + dl_cause());
  return found;
}

// Every bind in the list has already run when the list is built; this only picks the first failed
// status, in list order.
Status first_failure(std::initializer_list<Status> binds) {
  for (const Status& status : binds)
    if (!status) return status;
  return {};
}

}  // namespace common
