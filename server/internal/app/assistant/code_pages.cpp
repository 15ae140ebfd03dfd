#include <fmt/core.h>

#include "app/assistant/ask.h"
#include "app/assistant/embedded.h"
#include "app/core/routes.h"
#include "askquenti/answers.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t codeUnits = 2;
constexpr size_t maxPageLength = 200'000;

struct CodeRequest {
    std::string prompt, currentHtml, language;
};
BOOST_DESCRIBE_STRUCT(CodeRequest, (), (prompt, currentHtml, language))

Result<json::Value> generateCode(Call& call, Assistant& assistant, const CodeRequest& request) {
    if (countCharacters(request.currentHtml) > maxPageLength) {
        return errorResult("TOO_LONG",
                           "This page is too long to change. Restore a shorter version or start a new one.");
    }
    const auto admitted = TRY(askStart(call.server, assistant, call.user, codeUnits, request.prompt));
    std::string message;
    if (const std::string_view current = trim(request.currentHtml); !current.empty()) {
        message = fmt::format("<current_page>\n{}\n</current_page>\n\nChange it like this:\n", current);
    }
    message += admitted.message + askquenti::languageNote(request.language);

    const std::string answer =
        TRY(askModel(call, assistant, {assistant.prompts.codePage, message, assistant.budgets.code}));
    const auto page = askquenti::generatedPage(answer);
    if (!page) {
        return unusableAnswer(call.user, answer, "ask quenti: page was not a whole document",
                              "Quenti's page came out incomplete. Try asking for something a little simpler.");
    }
    if (countCharacters(page->html) > maxPageLength) {
        return errorResult("PROVIDER_ERROR",
                           "Quenti's page came out too long. Try asking for something a little simpler.");
    }
    return resultOf({{"html", page->html}, {"title", page->title}});
}

/// What makes this page a sandbox is the policy that `securityHeaders` gives its path.
void handleCodeFrame(Server& /*server*/, http::Request& /*request*/, http::Response& response) {
    response.headers.set("Cache-Control", "no-cache");
    response.send(200, "text/html; charset=utf-8", std::string(assistant::embedded::code_frame_html));
}

}  // namespace

void registerAskCode(Server& server, const std::shared_ptr<Assistant>& assistant) {
    handleAsk(server, "AskQuenti.generateCode", assistant, generateCode);
    route(server, "GET /code-frame/v1", handleCodeFrame);
}

}  // namespace orvane::app
