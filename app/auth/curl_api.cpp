/*
 * Builds the table of libcurl functions through which the client makes its curl calls. On Windows
 * it is filled from linked functions, elsewhere from a shared library opened by name. The first
 * curl_api() call fills the table and runs curl's global initialisation before handing it out, so
 * callers need no setup step of their own. A library name set through _use_curl_library has to be
 * in place before that call.
 */
#include "app/auth/curl_api.h"

#include <stdexcept>

#include "app/auth/transfer.h"
#include "base/made_once.h"

#ifndef _WIN32
#include "platform/posix/shared_library.h"
#endif

namespace oblenta::auth {

namespace {

#ifdef _WIN32
CurlApi linked_api() {
  return CurlApi{
      .global_init = &curl_global_init,
      .easy_init = &curl_easy_init,
      .easy_setopt = &curl_easy_setopt,
      .easy_getinfo = &curl_easy_getinfo,
      .easy_strerror = &curl_easy_strerror,
      .easy_cleanup = &curl_easy_cleanup,
      .multi_init = &curl_multi_init,
      .multi_add_handle = &curl_multi_add_handle,
      .multi_remove_handle = &curl_multi_remove_handle,
      .multi_perform = &curl_multi_perform,
      .multi_poll = &curl_multi_poll,
      .multi_info_read = &curl_multi_info_read,
      .multi_strerror = &curl_multi_strerror,
      .multi_cleanup = &curl_multi_cleanup,
      .slist_append = &curl_slist_append,
      .slist_free_all = &curl_slist_free_all,
      .url = &curl_url,
      .url_set = &curl_url_set,
      .url_get = &curl_url_get,
      .url_cleanup = &curl_url_cleanup,
      .free = &curl_free,
  };
}
#else
// A function-local static, so the name is ready whenever it is first asked for, whatever the order
// of static initialisation.
std::string& library_name() {
  static std::string name = "libcurl.so.4";
  return name;
}
#endif

}  // namespace

#ifndef _WIN32
CurlApi load_curl_api(const std::string& library) {
  const platform::posix::SharedLibrary lib(library);
  CurlApi api{};
  // Each symbol is looked up by its text, so member and name must be paired by hand; a new CurlApi
  // member needs a line here and one in linked_api().
  lib.bind(api.global_init, "curl_global_init");
  lib.bind(api.easy_init, "curl_easy_init");
  lib.bind(api.easy_setopt, "curl_easy_setopt");
  lib.bind(api.easy_getinfo, "curl_easy_getinfo");
  lib.bind(api.easy_strerror, "curl_easy_strerror");
  lib.bind(api.easy_cleanup, "curl_easy_cleanup");
  lib.bind(api.multi_init, "curl_multi_init");
  lib.bind(api.multi_add_handle, "curl_multi_add_handle");
  lib.bind(api.multi_remove_handle, "curl_multi_remove_handle");
  lib.bind(api.multi_perform, "curl_multi_perform");
  lib.bind(api.multi_poll, "curl_multi_poll");
  lib.bind(api.multi_info_read, "curl_multi_info_read");
  lib.bind(api.multi_strerror, "curl_multi_strerror");
  lib.bind(api.multi_cleanup, "curl_multi_cleanup");
  lib.bind(api.slist_append, "curl_slist_append");
  lib.bind(api.slist_free_all, "curl_slist_free_all");
  lib.bind(api.url, "curl_url");
  lib.bind(api.url_set, "curl_url_set");
  lib.bind(api.url_get, "curl_url_get");
  lib.bind(api.url_cleanup, "curl_url_cleanup");
  lib.bind(api.free, "curl_free");
  return api;
}

void _use_curl_library(const std::string& library) {
  // Read only while the table is being built; assigned without a lock, so set it before worker
  // threads start making requests.
  library_name() = library;
}
#endif

const CurlApi& curl_api() {
  static base::MadeOnce<CurlApi> table;
  return table.get(
      [] {
#ifdef _WIN32
        const CurlApi api = linked_api();
#else
        const CurlApi api = load_curl_api(library_name());
#endif
        // Must succeed before any handle is made, and runs inside the one-time step because older
        // libcurl versions do not allow concurrent global initialisation. It goes through the
        // local api: calling curl_api() here would re-enter the table still being made.
        const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT);
        // Carries only curl's own text; setup_failure, passed below, supplies the Spanish lead.
        if (code != CURLE_OK) throw std::runtime_error(api.easy_strerror(code));
        return api;
      },
      setup_failure);
}

}  // namespace oblenta::auth
