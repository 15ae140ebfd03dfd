#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/session.h"

/// What the e-mail provider tells us about mail that it delivered, or could not.
namespace orvane::notify {

/// A report's signature headers and its body, exactly as received.
struct SignedReport {
    std::string_view id;
    std::string_view timestamp;
    std::string_view signatures;
    std::string_view body;
};

/// Whether the holder of `secret` signed the report within five minutes of `now`.
bool validReport(std::string_view secret, const SignedReport& report, Time now);

enum class SuppressionReason { bounce, complaint };

struct Suppression {
    std::string address;
    SuppressionReason reason;
};

/// The addresses that a report's body asks us to stop mailing: none unless it is of a lasting bounce or a
/// complaint. Fails when the body is not a report.
Result<std::vector<Suppression>> suppressionsIn(std::string_view body);

/// Stops queued e-mail to the address for good, what is waiting now included. The first reason stays.
Result<> suppress(const db::Execer& db, const Suppression& suppression);

}  // namespace orvane::notify
