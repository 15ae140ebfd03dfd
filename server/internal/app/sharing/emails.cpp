/*
 * Writes the e-mails about team invitations, team membership and shared designs, and queues them
 * for delivery. Each sender fills in a `mail::Email` and passes it to `queueEmail`, which applies
 * the mail limit and stores the message from a background task. The senders return nothing, so a
 * caller doesn't learn whether the mail was held back or couldn't be queued.
 */
#include "app/sharing/emails.h"

#include <fmt/core.h>

#include "app/designs/library.h"
#include "base/log.h"
#include "mail/email.h"
#include "notify/service.h"

namespace orvane::app {
namespace {

// Bounds the database work of one queued e-mail, so a stuck database can't hold the task for good.
constexpr Duration queueLimit = 45s;

void queueEmail(Server& server, notify::Category category, mail::Email email) {
    const MailKind kind = category == notify::Category::team ? MailKind::invitation : MailKind::share;
    // Over the limit, the e-mail is dropped without a log line; the invitation or share itself
    // isn't affected here.
    if (!server.allowMail(kind, email.to)) return;
    // The task can run on after the request has ended, so it owns the e-mail and uses the
    // scheduler's context instead of the request's. The server is held by reference and must
    // outlive the task.
    server.scheduler.spawn([&server, category, email = std::move(email)](const Context& ctx) {
        const auto queued = notify::Service::enqueue(server.db(ctx.withTimeout(queueLimit)), category, "",
                                                     email.message(server.cfg.publicUrl));
        // The service is woken once the message is in the queue; woken earlier, it might find
        // nothing to send.
        if (queued) return server.notify->wake();
        const std::string_view purpose = category == notify::Category::team ? "team-invite" : "share";
        log::error("queue email", {{"purpose", purpose}, {"err", queued.error()}});
    });
}

/// Anyone can choose any name, so the body of an e-mail gives the address too.
std::string nameAndAddress(const User& user) { return fmt::format("{} ({})", displayName(user), user.email); }

// The card gives the name alone, so the senders must put the address in the body with
// `nameAndAddress`.
mail::Card teamCard(const User& inviter, const std::string& teamName, std::string_view role) {
    return {"Team", teamName, fmt::format("Role: {} · invited by {}", role, displayName(inviter))};
}

}  // namespace

void sendTeamInviteEmail(const Call& call, const std::string& address, const std::string& teamName,
                         std::string_view role, std::string_view token, Holder holder) {
    // With no account at the address, the reader is told to create one. Otherwise an account holds
    // it without having verified it, and accepting the invitation does that.
    const std::string_view next = holder == Holder::nobody
                                      ? "Create an account with this email if you don’t have one yet."
                                      : "Your account must verify this email address first: accepting the "
                                        "invitation while signed in to it does that.";
    mail::Email email{
        .to = address,
        .subject = fmt::format("{} invited you to “{}”", displayName(call.user), teamName),
        .preheader = "Join the team in Orvane.",
        .heading = "Join " + teamName,
        .greeting = "Hi,",
        .lines = {fmt::format("{} invited you to join as {}. {}", nameAndAddress(call.user), role, next)},
        .card = teamCard(call.user, teamName, role),
        .button = {"Open Orvane", fmt::format("{}/?teamInvite={}", call.server.cfg.publicUrl, token)},
    };
    queueEmail(call.server, notify::Category::team, std::move(email));
}

// The person is already a member, so the link carries no token and there is nothing to accept.
void sendTeamAddedEmail(const Call& call, const Recipient& to, const std::string& teamName, std::string_view role) {
    mail::Email email{
        .to = to.email,
        .subject = fmt::format("{} added you to “{}”", displayName(call.user), teamName),
        .preheader = "You’re on the team in Orvane.",
        .heading = "You’ve joined " + teamName,
        .greeting = to.name.empty() ? "Hi," : "Hi " + mail::firstName(to.name) + ",",
        .lines = {fmt::format("{} added you to the team as {}.", nameAndAddress(call.user), role)},
        .card = teamCard(call.user, teamName, role),
        .button = {"Open Orvane", call.server.cfg.publicUrl + "/"},
    };
    queueEmail(call.server, notify::Category::team, std::move(email));
}

// Two things vary independently: `share` picks the subject, heading and text, while
// `to.emailVerified` picks the greeting and the note. A new share to an unverified account
// therefore says "shared a design with you" but greets with a bare "Hi,".
void sendShareEmail(const Call& call, const Recipient& to, const DesignRow& design, Share share, Role role) {
    const std::string title = titleOr(design.title);
    const std::string inviter = displayName(call.user);
    // Has to read well in each sentence below: "Can edit", "invited you to edit", "You can now
    // edit".
    const std::string_view verb = canEdit(role) ? "edit" : "view";
    mail::Email email{
        .to = to.email,
        // An account that has not proven the address may not be its owner's, nor its name the reader's.
        .greeting = to.emailVerified ? "Hi " + mail::firstName(to.name) + "," : "Hi,",
        .card = mail::Card{"Design", title, fmt::format("Can {} · shared by {}", verb, inviter)},
        .button = {"Open design", call.server.cfg.publicUrl + "/design/" + design.id},
    };
    // Until the account proves the address, the share gives it nothing, and the design is in nobody's Home.
    email.notes = {to.emailVerified ? "You'll also find it on your Home in Orvane, under Shared with you — on the web "
                                      "or in the desktop app."
                                    : "Verify your email address first: the design opens once you do. Check your "
                                      "inbox for the link, or resend it from Home."};
    if (share == Share::added) {
        email.subject = fmt::format("{} shared “{}” with you", inviter, title);
        email.preheader = fmt::format("{} invited you to {} a design.", inviter, verb);
        email.heading = inviter + " shared a design with you";
        email.lines = {fmt::format("{} invited you to {} this design.", nameAndAddress(call.user), verb)};
    } else {
        // This branch is for someone who already had the design, so it names the new right and
        // doesn't announce a new share.
        email.subject = fmt::format("You can now {} “{}”", verb, title);
        email.preheader = fmt::format("{} changed your access to {}.", inviter, verb);
        email.heading = "Your access changed";
        email.lines = {
            fmt::format("{} changed your access: you can now {} this design.", nameAndAddress(call.user), verb)};
    }
    queueEmail(call.server, notify::Category::share, std::move(email));
}

}  // namespace orvane::app
