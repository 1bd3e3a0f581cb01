/*
 * Beast calls these hooks in wire order: request line, fields, end of header, body. Each copies
 * its text into the Request given at construction. A running field count picks the header slot to
 * fill, and the end of the header cuts off slots left from the request before. The count is not
 * reset, so each request needs a new parser.
 */
#pragma once
// Beast's request parser filling the connection's Request, whose strings and field list
// keep their storage from one request to the next.
#include "common/asio.h"
#include "server/http.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

namespace zv {

class RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    explicit RequestParser(Request& request) : request_(request) {}

private:
    void on_request_impl(boost::beast::http::verb, std::string_view method, std::string_view target, int,
                         boost::system::error_code& ec) override {
        request_.method.assign(method);
        request_.target.assign(target);
        ec = {};
    }
    void on_response_impl(int, std::string_view, int, boost::system::error_code& ec) override { ec = {}; }
    void on_field_impl(boost::beast::http::field, std::string_view name, std::string_view value,
                       boost::system::error_code& ec) override {
        auto& headers = request_.headers;
        // With 5 old slots and 3 new fields, slots 0 to 2 are overwritten in place; a sixth field
        // would be appended.
        if (fields_ < headers.size()) {
            headers[fields_].name.assign(name);
            headers[fields_].value.assign(value);
        } else {
            headers.push_back({std::string(name), std::string(value)});
        }
        ++fields_;
        ec = {};
    }
    void on_header_impl(boost::system::error_code& ec) override {
        // Without this, old slots past the new count would pass for headers of this request.
        request_.headers.resize(fields_);
        ec = {};
    }
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) override {
        // The length is within the route's limit by now.
        if (length) request_.body.reserve(static_cast<std::size_t>(*length));
        ec = {};
    }
    std::size_t on_body_impl(std::string_view body, boost::system::error_code& ec) override {
        // A body may come in several pieces. Nothing here clears the string, so it must be empty
        // before the parse begins.
        request_.body.append(body);
        ec = {};
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, std::string_view, boost::system::error_code& ec) override { ec = {}; }
    std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body, boost::system::error_code& ec) override {
        return on_body_impl(body, ec);
    }
    void on_finish_impl(boost::system::error_code& ec) override { ec = {}; }

    Request& request_;
    std::size_t fields_ = 0;
};

}  // namespace zv
