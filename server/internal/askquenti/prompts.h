#pragma once

#include <string>
#include <string_view>

namespace orvane::askquenti {

/// The system prompts, each whole in its own file in prompts/, so that a person can read and edit one prompt
/// without following it into others.
struct Prompts {
    std::string writer;
    std::string siteOutline;
    std::string sitemap;
    std::string wireframe;
    std::string siteStyle;
    std::string site;
    std::string extraPage;
    std::string designPlan;
    std::string edit;
    std::string codePage;
    std::string designer;
};

/// Lives for the whole process.
const Prompts& prompts();

/// The sentence that ends a message to ask for `language`. Empty for English, and for whatever is not plainly a
/// language's name.
std::string languageNote(std::string_view language);

}  // namespace orvane::askquenti
