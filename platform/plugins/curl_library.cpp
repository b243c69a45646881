/*
 * Resolves the libcurl functions the plug-ins call, by their libcurl symbol names, into one
 * CurlLibrary table of function pointers.
 */
#include "platform/plugins/curl_library.hpp"

#include "common/system_library.hpp"

namespace plugins {
namespace {

// Every bind runs before first_failure sees the list, and each bind fills the CurlLibrary field of
// the same name.
common::Status bind_all(const common::SystemLibrary& library, CurlLibrary& curl) {
  return common::first_failure(
      {library.bind("curl_global_init", curl.global_init), library.bind("curl_easy_init", curl.easy_init),
       library.bind("curl_easy_cleanup", curl.easy_cleanup), library.bind("curl_easy_setopt", curl.easy_setopt),
       library.bind("curl_easy_getinfo", curl.easy_getinfo), library.bind("curl_easy_perform", curl.easy_perform),
       library.bind("curl_easy_strerror", curl.easy_strerror), library.bind("curl_slist_append", curl.slist_append),
       library.bind("curl_slist_free_all", curl.slist_free_all), library.bind("curl_url", curl.url),
       library.bind("curl_url_set", curl.url_set), library.bind("curl_url_get", curl.url_get),
       library.bind("curl_url_cleanup", curl.url_cleanup), library.bind("curl_free", curl.free)});
}

}  // namespace

// bound_once receives the library's soname and bind_all as the binder that fills the table.
common::Result<const CurlLibrary*> curl_library() { return common::bound_once("libcurl.so.4", &bind_all); }

}  // namespace plugins
