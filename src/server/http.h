#pragma once
// The request and reply as handlers see them; Beast stays inside the server.
#include "common/async.h"
#include "common/cancel.h"
#include "common/text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct HeaderField {
    std::string name;
    std::string value;
};

// Case-insensitive header lookups over an ordered list of fields.
std::string_view findHeader(const std::vector<HeaderField>& fields, std::string_view name);

struct Request {
    std::string method;
    std::string target;   // as received
    std::string path;     // percent-decoded path, used for routing
    std::string rawQuery; // without "?"
    std::vector<HeaderField> headers;
    std::string body;
    // The connection's peer address: who the client is for throttling, never a header.
    std::string clientAddress;
    // Set when the body was larger than the route allows; the body was not read.
    bool bodyTooLarge = false;
    // Fires when the client closes its connection while the handler runs, so work done
    // only for this client (outside fetches) can stop. Never null for served requests.
    std::shared_ptr<CancelSignal> clientGone = std::make_shared<CancelSignal>();

    std::string_view header(std::string_view name) const { return findHeader(headers, name); }
    std::vector<std::string_view> headerValues(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::vector<HeaderField> headers;
    std::string body;
    // Body that lives elsewhere for the whole program run (embedded files); used when set.
    std::string_view staticBody;
    bool hasStaticBody = false;
    // Called with the error text when the reply could not be written to the client.
    std::function<void(const std::string&)> onWriteError;

    std::string_view header(std::string_view name) const { return findHeader(headers, name); }
    bool hasHeader(std::string_view name) const;
    void setHeader(std::string_view name, std::string value);  // replaces every field of that name
    void addHeader(std::string_view name, std::string value);
    void write(std::string_view bytes) { body.append(bytes); }
    void setStaticBody(std::string_view bytes) {
        staticBody = bytes;
        hasStaticBody = true;
    }
    std::string_view bodyView() const { return hasStaticBody ? staticBody : std::string_view(body); }
};

using Handler = std::function<Task<void>(Request&, Response&)>;

// The task of a handler that wrapped another and wrote its refusal without it: it only completes.
Task<void> alreadyAnswered();

}  // namespace zv
