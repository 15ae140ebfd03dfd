#pragma once

#include <string>
#include <string_view>

#include "json/record.h"

namespace orvane::imagegen {

/// As the picture picker lists it.
struct Model {
    std::string id;
    std::string label;
    bool reference = false;  ///< It can start from a picture.
};
BOOST_DESCRIBE_STRUCT(Model, (), (id, label, reference))

/// What the id alone says about a model: "gpt-image-1" is "GPT Image 1".
Model modelNamed(std::string_view id);

bool canReference(std::string_view id);

}  // namespace orvane::imagegen
