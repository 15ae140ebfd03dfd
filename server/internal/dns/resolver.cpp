/*
 * Looks up addresses and TXT records with c-ares, and waits for each lookup on the calling thread.
 * `askInLayers` goes through the resolvers in order; for each one `ask` opens a new channel,
 * `start` hands c-ares a callback that fills an `Answer`, and `advance` polls the channel's
 * sockets until the callback has set the status. The callbacks run inside calls that this thread
 * makes into c-ares, so an `Answer` needs no lock.
 */
#include "dns/resolver.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <algorithm>
#include <array>

#include "base/handle.h"
#include "base/text.h"

namespace orvane::dns {
namespace {

constexpr std::array publicResolvers = {"1.1.1.1", "8.8.8.8"};
constexpr const char* systemResolver = nullptr;
constexpr Duration publicResolverLimit = 1200ms;
/// Short enough to repeat a lost datagram within a public resolver's time.
constexpr int firstRetryMilliseconds = 700;
/// How often a wait looks at its context and at the retry timers.
constexpr int tickMilliseconds = 50;

using Channel = Handle<ares_channeldata, ares_destroy>;

template <class Record>
struct Answer {
    std::optional<int> status;  ///< None until the lookup has ended.
    std::vector<Record> records;
};

Error failureOf(int status) { return Error(ares_strerror(status)).wrap("dns"); }

Result<Channel> openChannel(const char* server) {
    // Initialised once per process, while other threads that get here wait. A failure is kept too,
    // and fails every later lookup.
    static const int libraryStatus = ares_library_init(ARES_LIB_INIT_ALL);
    if (libraryStatus != ARES_SUCCESS) return failureOf(libraryStatus);

    // The letter b stands for DNS alone. It applies to the public resolvers only; the system's
    // keeps its configured order, which may include the hosts file. The option wants a mutable
    // pointer, hence the string.
    std::string withoutHostsFile = "b";
    ares_options options{};
    options.timeout = firstRetryMilliseconds;
    options.lookups = withoutHostsFile.data();
    ares_channel opened = nullptr;
    int status =
        ares_init_options(&opened, &options, ARES_OPT_TIMEOUTMS | (server != systemResolver ? ARES_OPT_LOOKUPS : 0));
    // Owned before the servers are set, so a failure there still destroys the channel.
    Channel channel(opened);
    if (status == ARES_SUCCESS && server != systemResolver) status = ares_set_servers_csv(opened, server);
    if (status != ARES_SUCCESS) return failureOf(status);
    return channel;
}

/// Waits a moment for the channel's sockets, and lets it act on them and on its timers.
void advance(const Context& ctx, ares_channel channel) {
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
    // A bit mask: bit i asks to read from socket i, and bit i + ARES_GETSOCK_MAXNUM to write to
    // it.
    const auto wanted = static_cast<unsigned>(ares_getsock(channel, sockets.data(), ARES_GETSOCK_MAXNUM));
    std::vector<pollfd> watched;
    for (size_t i = 0; i < sockets.size(); ++i) {
        const bool reads = ((wanted >> i) & 1U) != 0;
        const bool writes = ((wanted >> (i + ARES_GETSOCK_MAXNUM)) & 1U) != 0;
        const auto events = static_cast<short>((reads ? POLLIN : 0) | (writes ? POLLOUT : 0));
        if (events != 0) watched.push_back({sockets[i], events, 0});
    }
    poll(watched.data(), watched.size(), std::min(tickMilliseconds, ctx.pollMilliseconds()));
    for (const pollfd& socket : watched) {
        // Errors and hang-ups count as readable, so that c-ares reads the socket and meets the
        // failure itself. For a quiet socket both arguments are ARES_SOCKET_BAD, and the call only
        // handles timeouts.
        ares_process_fd(channel, (socket.revents & ~POLLOUT) != 0 ? socket.fd : ARES_SOCKET_BAD,
                        (socket.revents & POLLOUT) != 0 ? socket.fd : ARES_SOCKET_BAD);
    }
}

// The callback may run before this returns, for instance when the name is refused at once.
void start(ares_channel channel, const std::string& name, Answer<IpAddress>& pending) {
    const auto ended = [](void* argument, int status, int /*timeouts*/, ares_addrinfo* found) {
        const Handle<ares_addrinfo, ares_freeaddrinfo> owned(found);
        auto& answer = *static_cast<Answer<IpAddress>*>(argument);
        answer.status = status;
        for (const auto* node = found != nullptr ? found->nodes : nullptr; node != nullptr; node = node->ai_next) {
            if (const auto address = IpAddress::of(node->ai_addr)) answer.records.push_back(*address);
        }
    };
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike.
    const ares_addrinfo_hints hints{.ai_flags = ARES_AI_NOSORT, .ai_family = AF_UNSPEC};
    ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, ended, &pending);
}

void start(ares_channel channel, const std::string& name, Answer<std::string>& pending) {
    const auto ended = [](void* argument, int status, int /*timeouts*/, unsigned char* reply, int size) {
        auto& answer = *static_cast<Answer<std::string>*>(argument);
        ares_txt_ext* pieces = nullptr;
        // A reply that arrived but cannot be parsed ends the lookup with the parser's status.
        answer.status = status == ARES_SUCCESS ? ares_parse_txt_reply_ext(reply, size, &pieces) : status;
        const Handle<ares_txt_ext, ares_free_data> owned(pieces);
        for (const auto* piece = pieces; piece != nullptr; piece = piece->next) {
            // One string within a TXT record holds at most 255 bytes, so a value of 300 comes as
            // pieces of 255 and 45. Only the first has `record_start` set, and the second is
            // appended to it.
            if (piece->record_start != 0 || answer.records.empty()) answer.records.emplace_back();
            answer.records.back().append(piece->txt, piece->txt + piece->length);
        }
    };
    ares_search(channel, name.c_str(), ns_c_in, ns_t_txt, ended, &pending);
}

template <class Record>
Result<std::vector<Record>> ask(const Context& ctx, const char* server, const std::string& name) {
    Answer<Record> answer;  // Outlives the channel, whose destruction ends a pending lookup.
    const Channel channel = TRY(openChannel(server));
    start(channel.get(), name, answer);
    while (!answer.status) {
        // Checked on every round, so a cancelled context is noticed after about one tick.
        TRY(ctx.check());
        advance(ctx, channel.get());
    }
    const int status = *answer.status;
    // The last two statuses are answers as well: the list is empty, and `askInLayers` goes on to
    // the next resolver.
    if (status != ARES_SUCCESS && status != ARES_ENOTFOUND && status != ARES_ENODATA) return failureOf(status);
    return std::move(answer.records);
}

template <class Record>
Result<std::vector<Record>> askInLayers(const Context& ctx, std::string_view name) {
    // `c_str()` would end at the NUL, and a shorter name would be looked up instead.
    if (name.contains('\0')) return failureOf(ARES_EBADNAME);
    // The final dot marks the name as complete, so no search domain is appended to it. Both
    // "example.com" and "example.com." become "example.com.".
    const std::string qualified = std::string(withoutSuffix(name, ".")) + '.';
    for (const char* server : publicResolvers) {
        auto records = ask<Record>(ctx.withTimeout(publicResolverLimit), server, qualified);
        // A failure and an empty list are both passed over here; after at most about 2.4 seconds
        // the system's resolver decides the result.
        if (records && !records->empty()) return records;
    }
    // The name goes out as the caller wrote it, so local search domains can apply to one without a
    // final dot.
    return ask<Record>(ctx, systemResolver, std::string(name));
}

}  // namespace

Result<std::vector<IpAddress>> lookupHost(const Context& ctx, std::string_view name) {
    return askInLayers<IpAddress>(ctx, name);
}

Result<std::vector<std::string>> lookupTXT(const Context& ctx, std::string_view name) {
    return askInLayers<std::string>(ctx, name);
}

}  // namespace orvane::dns
