#include "http/recovery.hpp"

#include <exception>
#include <system_error>

#include <boost/beast/core/string.hpp>
#include <boost/system/system_error.hpp>

#include "console/write.hpp"
#include "console/local_now.hpp"
#include "http/log_format.hpp"
#include "http/debug_notice.hpp"
#include "http/texts.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace http {
namespace {

bool isBrokenConnection(const std::string& text) {
    const std::string lower = text::toLower(text);
    return lower.find("broken pipe") != std::string::npos ||
           lower.find("connection reset by peer") != std::string::npos;
}

struct Failure {
    std::string text;
    bool systemError = false;
};

Failure describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
        return {err.what(), true};
    } catch (const std::system_error& err) {
        return {err.what(), true};
    } catch (const std::exception& err) {
        return {err.what(), false};
    } catch (...) {
        return {std::string(texts::kUnknownFailure), false};
    }
}

}  // namespace

std::string requestHead(const Request& request) {
    // The method and the names are tokens, which the parser has checked; the
    // target and the values may carry any byte but CR, LF and NUL.
    std::string head = request.method + " " + text::escapeControls(request.target) +
                       (request.version == 10 ? " HTTP/1.0" : " HTTP/1.1") + "\r\n";
    for (const auto& field : request.headers) {
        const boost::beast::string_view name = field.name_string();
        head.append(name.data(), name.size()).append(": ");
        // Credentials never reach the journal: the page's own, and the cookies that
        // the browser sends along for other applications on this host. Header
        // names are case-insensitive: "authorization" carries the same secret.
        if (boost::beast::iequals(name, "Authorization") || boost::beast::iequals(name, "Cookie")) {
            head += kMaskedValue;
        } else {
            text::appendEscapedControls(head, std::string_view(field.value().data(), field.value().size()));
        }
        head += "\r\n";
    }
    return head + "\r\n";
}

namespace {

class Recovery final : public Middleware {
public:
    bool recovers() const override { return true; }

    void recover(Context& ctx, const std::exception_ptr& failure, const std::string& trace) override {
        Failure f = describe(failure);
        const std::tm now = console::localNow();
        std::string block = "\n\n\x1b[31m" + dateTimeStamp(now) + " ";
        if (f.systemError && isBrokenConnection(f.text)) {
            // Nobody is left to answer: the failure and the request, and the log line says the rest.
            block += text::escapeControls(f.text) + "\n" + requestHead(ctx.request()) + "\x1b[0m\n";
            console::writeErr(block);
            ctx.addError(f.text);
            ctx.dropConnection();
            return;
        }
        block += texts::recovered(logTimestamp(now));
        if (debugMode()) block += requestHead(ctx.request());
        block += text::escapeControls(f.text) + "\n" + trace + "\x1b[0m\n";
        console::writeErr(block);
        ctx.abort();
        ctx.setStatus(500);
        ctx.writeHeaderNow();
    }
};

}  // namespace

MiddlewarePtr recoveryMiddleware() { return std::make_shared<Recovery>(); }

}  // namespace http
