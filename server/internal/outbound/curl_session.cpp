/*
 * Runs a libcurl easy handle inside a multi handle, so that the calling thread sleeps in a poll
 * which a context's cancellation can interrupt. `run` alternates `step` and `wait` until an
 * outcome is stored. That outcome is returned again by later calls of `step`, so `reset` has to
 * come before the next transfer.
 */
#include "outbound/curl_session.h"

#include <new>

namespace orvane::outbound {

void CurlList::add(const std::string& text) {
    curl_slist* head = curl_slist_append(list_.get(), text.c_str());
    if (head == nullptr) throw std::bad_alloc();
    // libcurl returns the existing head when the list is not empty, so only the first append
    // yields a pointer to own.
    if (!list_) list_.reset(head);
}

CurlSession::CurlSession() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    INVARIANT(initialised == CURLE_OK);
    multi_.reset(curl_multi_init());
    easy_.reset(curl_easy_init());
    if (!multi_ || !easy_) throw std::bad_alloc();
    reset();
}

void CurlSession::reset() {
    if (std::exchange(begun_, false)) curl_multi_remove_handle(multi_.get(), easy_.get());
    outcome_.reset();
    curl_easy_reset(easy_.get());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_QUICK_EXIT, 1L);  // An abandoned transfer does not wait for a slow name lookup.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
}

std::optional<CURLcode> CurlSession::step() {
    if (outcome_) return outcome_;
    int count = 0;
    CURLMcode status = std::exchange(begun_, true) ? CURLM_OK : curl_multi_add_handle(multi_.get(), easy_.get());
    if (status == CURLM_OK) status = curl_multi_perform(multi_.get(), &count);
    if (status != CURLM_OK) outcome_ = CURLE_FAILED_INIT;
    if (const CURLMsg* message = curl_multi_info_read(multi_.get(), &count)) outcome_ = message->data.result;
    return outcome_;
}

Result<> CurlSession::wait(const Context& ctx) {
    // libcurl remembers a wakeup that arrives before the poll and then returns from it at once, so
    // a cancellation between these two lines is not slept through.
    const std::stop_callback onCancel(ctx.stopToken(), [this] { curl_multi_wakeup(multi_.get()); });
    curl_multi_poll(multi_.get(), nullptr, 0, ctx.pollMilliseconds(), nullptr);
    return ctx.check();
}

Result<CURLcode> CurlSession::run(const Context& ctx) {
    TRY(ctx.check());
    while (!step()) TRY(wait(ctx));
    return *outcome_;
}

}  // namespace orvane::outbound
