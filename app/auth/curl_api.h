#pragma once
#include <curl/curl.h>

#include <string>

namespace oblenta::auth {

// The libcurl functions the client calls, called through this table on every platform. On
// POSIX libcurl is opened on first use: it brings some thirty libraries (TLS, LDAP, Kerberos,
// SSH...) that a run which only shows the list never needs. On Windows the table holds the
// statically linked functions themselves.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_free) free;
};

// The process's table, made once with curl_global_init run. When libcurl cannot be loaded or
// set up, every call throws the same setup_failure, whose text says why.
const CurlApi& curl_api();

#ifndef _WIN32
// The table from the named library; throws platform::posix::LibraryMissing.
CurlApi load_curl_api(const std::string& library);

// The library curl_api() opens: libcurl.so.4, unless a test names another before the first
// request.
void _use_curl_library(const std::string& library);
#endif

}  // namespace oblenta::auth
