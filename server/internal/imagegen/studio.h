#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/providers.h"
#include "imaging/picture.h"
#include "provider/api.h"

namespace orvane::imagegen {

enum class Aspect { square, landscape, portrait };

/// A picture to make.
struct Order {
    std::string model;
    std::string prompt;
    Aspect aspect = Aspect::square;
    std::optional<imaging::Picture> reference;  ///< To start from.
};

/// One provider's wire format. Safe from any thread.
class Studio {
public:
    virtual ~Studio() = default;

    /// The ids of the picture models that the account may use, in any order.
    virtual Result<std::vector<std::string>> listModels(const Context& ctx) const = 0;
    /// What to offer when the provider will not say, best first.
    virtual std::vector<std::string> fallbackModels() const = 0;
    virtual Result<imaging::Picture> generate(const Context& ctx, const Order& order) const = 0;

protected:
    Studio(const config::ProviderBlock& settings, std::string_view publicBase);

    /// Without a `mediaType`, the bytes decide.
    Result<imaging::Picture> decodePicture(std::string_view base64, std::string_view mediaType = {}) const;

    const provider::Api& api() const { return api_; }
    const std::string& base() const { return base_; }

private:
    provider::Api api_;
    std::string base_;
};

std::unique_ptr<Studio> openAIStudio(const config::ProviderBlock& settings);
std::unique_ptr<Studio> googleStudio(const config::ProviderBlock& settings);

}  // namespace orvane::imagegen
