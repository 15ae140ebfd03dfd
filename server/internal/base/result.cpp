#include "base/result.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/log.h"

namespace orvane {

struct Error::Details {
    std::string message;
    std::string code;
    std::string peerCode;
    std::string wrapping;
    std::vector<const ErrorKind*> kinds;
    int httpStatus = 400;
};

Error::Error(Details details) : details_(std::make_shared<const Details>(std::move(details))) {}

Error::Error(std::string message) : Error(Details{.message = std::move(message)}) {}

Error::Error(const ErrorKind& kind) : Error(kind, std::string(kind.text)) {}

Error::Error(const ErrorKind& kind, std::string message)
    : Error(Details{.message = std::move(message), .code = std::string(kind.code), .kinds = {&kind}}) {}

Error Error::refusal(std::string code, std::string message, int httpStatus) {
    return Error(Details{.message = std::move(message), .code = std::move(code), .httpStatus = httpStatus});
}

Error Error::fromErrno(std::string_view what) {
    const int number = errno;
    return Error(std::generic_category().message(number)).wrap(what);
}

Error Error::wrap(std::string_view context) const {
    Details changed = *details_;
    changed.wrapping = std::string(context) + ": " + changed.wrapping;
    return Error(std::move(changed));
}

Error Error::also(const ErrorKind& kind) const {
    Details changed = *details_;
    changed.kinds.push_back(&kind);
    return Error(std::move(changed));
}

Error Error::withPeerCode(std::string peerCode) const {
    Details changed = *details_;
    changed.peerCode = std::move(peerCode);
    return Error(std::move(changed));
}

bool Error::is(const ErrorKind& kind) const { return std::ranges::count(details_->kinds, &kind) > 0; }
const std::string& Error::code() const { return details_->code; }
const std::string& Error::peerCode() const { return details_->peerCode; }
int Error::httpStatus() const { return details_->httpStatus; }
const std::string& Error::message() const { return details_->message; }

std::string Error::text() const { return details_->wrapping + (isRefusal() ? code() + ": " : "") + message(); }

void detail::invariantBroken(const char* condition, const char* file, int line) {
    log::error("invariant broken", {{"condition", condition}, {"file", file}, {"line", line}});
    std::abort();
}

}  // namespace orvane
