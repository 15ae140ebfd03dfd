#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "base/context.h"
#include "base/handle.h"

namespace orvane::outbound {

/// A list of texts for libcurl.
class CurlList {
public:
    void add(const std::string& text);
    curl_slist* get() const { return list_.get(); }

private:
    Handle<curl_slist, curl_slist_free_all> list_;
};

/// One libcurl transfer at a time, driven by the calling thread and ended by a context. Its connections
/// stay open for the next transfer. For use by one thread at a time.
class CurlSession {
public:
    CurlSession();
    CurlSession(const CurlSession&) = delete;
    ~CurlSession() { reset(); }

    /// Abandons any transfer and restores the defaults: no signals, no proxy, verified TLS 1.2 or newer.
    void reset();

    template <class Value>
    void set(CURLoption option, Value value) {
        curl_easy_setopt(easy_.get(), option, value);
    }
    CURL* handle() const { return easy_.get(); }

    /// Does what can be done now, beginning the transfer if need be. Gives its outcome once it is over.
    std::optional<CURLcode> step();
    /// Sleeps until `step` has something to do, or fails when the context ends.
    Result<> wait(const Context& ctx);
    /// Steps and waits until the transfer is over.
    Result<CURLcode> run(const Context& ctx);

private:
    Handle<CURLM, curl_multi_cleanup> multi_;
    Handle<CURL, curl_easy_cleanup> easy_;
    bool begun_ = false;
    std::optional<CURLcode> outcome_;
};

}  // namespace orvane::outbound
