#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <string_view>

#include "http/message.h"

namespace orvane::http {

/// What the framing of a response depends on.
struct Framing {
    bool isHttp11 = true;
    bool keepAlive = false;
    bool isHead = false;
};

/// Reads one request from a connection's bytes. Private to this package.
class RequestParser final : private boost::beast::http::basic_parser<true> {
public:
    static constexpr size_t maxHeadSize = size_t{64} * 1024;

    RequestParser();

    /// Takes what it can from the front of `input`. A failure is a refusal carrying the status to answer.
    Result<> consume(std::string& input);

    bool hasHead() const { return is_header_done(); }
    bool isDone() const { return is_done(); }
    Framing framing() const { return framing_; }
    bool expectsContinue() const { return expectsContinue_; }

    /// Complete, apart from its body, once `hasHead`.
    Request request;
    /// The body's bytes so far; the connection takes them away.
    std::string body;

private:
    using View = boost::beast::string_view;
    using Code = boost::beast::error_code;

    Result<> checkHead();

    void on_request_impl(boost::beast::http::verb, View method, View target, int version, Code&) override;
    void on_field_impl(boost::beast::http::field, View name, View value, Code&) override;
    void on_header_impl(Code&) override { inTrailers_ = true; }
    size_t on_body_impl(View bytes, Code&) override;
    size_t on_chunk_body_impl(uint64_t, View bytes, Code& code) override { return on_body_impl(bytes, code); }
    void on_response_impl(int, View, int, Code&) override {}
    void on_body_init_impl(const boost::optional<uint64_t>&, Code&) override {}
    void on_chunk_header_impl(uint64_t, View, Code&) override {}
    void on_finish_impl(Code&) override {}

    Framing framing_;
    bool inTrailers_ = false;
    bool expectsContinue_ = false;
};

}  // namespace orvane::http
