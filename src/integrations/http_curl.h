#pragma once
// The libcurl side of the client, shared by the one-shot calls and the
// download session; only files of integrations/ include it.
#include <curl/curl.h>

#include <string>

#include "integrations/http_client.h"

namespace orvane::http_detail {

void global_init_once();

// Sets the handle up for one request; the returned list must outlive the
// transfer and be freed with curl_slist_free_all. Timeouts apply to the whole
// call unless idle_timeout is set, when a transfer only fails after that many
// seconds without data (long downloads).
curl_slist* prepare(CURL* curl, const std::string& url, const HttpRequestOptions& options, bool idle_timeout = false);

// Header callback: keeps the lines of the last response in a std::string.
size_t collect_header(char* data, size_t size, size_t count, void* headers);

HttpFailure failure_of(CURLcode code, bool got_headers);

}  // namespace orvane::http_detail
