#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace orvane::app {

/// One answer of a form's reply.
struct SiteFormField {
    std::string label, value;
};
BOOST_DESCRIBE_STRUCT(SiteFormField, (), (label, value))

/// The sentence for the first field that the form in `html` requires and the trimmed `answers` do not satisfy.
/// A form that is not there requires nothing.
std::optional<std::string> unmetRequired(std::string_view html, std::string_view formId,
                                         const std::vector<SiteFormField>& answers);

}  // namespace orvane::app
