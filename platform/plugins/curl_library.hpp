#pragma once
// libcurl, used by the http and download plug-ins and the URL scope checks
// only, opened on their first use rather than at start (see
// common/system_library.hpp). The functions keep libcurl's own signatures.

#include "common/result.hpp"

#include <curl/curl.h>

namespace plugins {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Opened and bound on the first call, then the same for the life of the
// process; a failure ("Failed to load libcurl.so.4: <cause>") is retried by
// the next call.
common::Result<const CurlLibrary*> curl_library();

}  // namespace plugins
