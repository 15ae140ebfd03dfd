#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imagegen/models.h"
#include "imagegen/studio.h"

namespace orvane::imagegen {

/// Makes pictures with the image models of one provider. Safe from any thread.
class Client {
public:
    static Result<std::unique_ptr<Client>> create(const config::ImageGeneration& settings, const Clock& clock);

    const std::string& provider() const { return settings_.provider; }
    /// The limit of one request.
    Duration timeout() const { return std::chrono::seconds(settings_.timeoutSeconds); }

    /// The configured models; without any, those that the provider lists, asked at most every ten minutes; and
    /// when it will not say, a built-in few.
    std::vector<Model> models(const Context& ctx);
    bool has(const Context& ctx, std::string_view modelId);

    /// An error is a `provider::Failure`, unless the caller has cancelled.
    Result<imaging::Picture> generate(const Context& ctx, const Order& order) const;

private:
    Client(config::ImageGeneration settings, std::unique_ptr<Studio> studio, const Clock& clock)
        : settings_(std::move(settings)), studio_(std::move(studio)), clock_(clock) {}

    std::vector<std::string> listedModels(const Context& ctx);

    const config::ImageGeneration settings_;
    const std::unique_ptr<Studio> studio_;
    const Clock& clock_;
    std::mutex mutex_;
    std::vector<std::string> listed_;
    Instant listedAt_;
};

}  // namespace orvane::imagegen
