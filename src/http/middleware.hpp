// A step of the middleware chain that decides without waiting: it looks at the
// request before the later steps run, may answer and stop the chain, and may look
// at the outcome once the answer has gone out.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "http/context.hpp"

namespace http {

class Middleware {
public:
    virtual ~Middleware() = default;

    // Runs before the later steps; may write an answer and abort the chain.
    virtual void before(Context&) {}
    // Runs after the answer was sent (or the request ended without one), in the
    // reverse order of before(), for every middleware whose before() ran.
    virtual void after(Context&) {}

    // A middleware that recovers receives the failures of the steps after it
    // here, with a trace of the stack where the failure was caught.
    virtual bool recovers() const { return false; }
    virtual void recover(Context&, const std::exception_ptr&, const std::string& /*trace*/) {}
};

using MiddlewarePtr = std::shared_ptr<Middleware>;

}  // namespace http
