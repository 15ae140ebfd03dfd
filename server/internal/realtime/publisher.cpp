/*
 * Supplies a Publisher whose methods drop whatever they are given, so that handlers can publish
 * without asking whether realtime is on.
 */
#include "realtime/publisher.h"

namespace orvane::realtime {
namespace {

class SilentPublisher final : public Publisher {
public:
    void broadcast(const Event&) override {}
    void publish(const std::vector<std::string>&, const Event&) override {}
    void renameUser(std::string_view, std::string_view) override {}
    void revoke(std::string_view, std::string_view, std::string_view) override {}
    void setAvatar(std::string_view, std::string_view) override {}
};

}  // namespace

// The object has no state, so separate calls give interchangeable publishers.
std::shared_ptr<Publisher> silentPublisher() { return std::make_shared<SilentPublisher>(); }

}  // namespace orvane::realtime
