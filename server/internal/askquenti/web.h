#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/providers.h"
#include "json/record.h"
#include "outbound/client.h"

namespace orvane::askquenti {

struct WebHit {
    std::string title;
    std::string url;
    std::string snippet;
};
BOOST_DESCRIBE_STRUCT(WebHit, (), (title, url, snippet))

struct WebPage {
    std::string url;  ///< After redirects.
    std::string title;
    std::string text;  ///< At most 16,000 characters, and a note when there were more.
};

/// Looks facts up on the web. Safe from any thread.
class Web {
public:
    explicit Web(config::AskQuentiSearch search) : search_(std::move(search)) {}

    bool canSearch() const { return search_.enabled(); }
    /// Up to eight hits, as plain text.
    Result<std::vector<WebHit>> find(const Context& ctx, std::string_view query) const;
    /// Reads a page at a public address. An error's text is fit for the person and for the model: it says nothing
    /// about the network.
    Result<WebPage> read(const Context& ctx, std::string_view address) const;

private:
    Result<outbound::Request> searchRequest(std::string_view query) const;

    config::AskQuentiSearch search_;
    outbound::Client searchClient_;
    outbound::Client pageClient_{outbound::publicTransport()};
};

}  // namespace orvane::askquenti
