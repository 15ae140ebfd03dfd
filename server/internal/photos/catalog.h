#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/providers.h"
#include "provider/api.h"

namespace orvane::photos {

/// What is shown beside a photo.
struct Credit {
    std::string alt;
    std::string source;
    std::string photographer;
    std::string photographerUrl;
    std::string pageUrl;
};
BOOST_DESCRIBE_STRUCT(Credit, (), (alt, source, photographer, photographerUrl, pageUrl))

struct Photo {
    std::string id;
    Credit credit;
    std::string smallUrl;
    std::string largeUrl;
    std::string trackUrl;  ///< Where its use is to be reported; empty when it need not be.

    /// The rendition for a picture that is shown `width` pixels wide.
    const std::string& urlFor(int width) const;
};

/// One provider's photos. Safe from any thread.
class Catalog {
public:
    static Result<std::unique_ptr<Catalog>> create(const config::ProviderBlock& settings);
    virtual ~Catalog() = default;

    virtual std::string_view name() const = 0;
    /// `orientation` is "landscape", "portrait", "square" or empty.
    virtual Result<std::vector<Photo>> search(const Context& ctx, const std::string& query,
                                              const std::string& orientation, int count) const = 0;
    /// Tells the provider that a photo was used, if it asks for that. Never fails.
    virtual void reportUse(const Context& ctx, std::string_view trackUrl) const = 0;

    const provider::Api& api() const { return api_; }

protected:
    Catalog(const config::ProviderBlock& settings, std::string_view publicBase);
    const std::string& base() const { return base_; }

private:
    provider::Api api_;
    std::string base_;
};

}  // namespace orvane::photos
