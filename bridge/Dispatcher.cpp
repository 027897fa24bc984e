/*
 * Keeps one table of ops for each page and runs the one a message names. The add methods fill the
 * tables, where a second registration of a name replaces the first. Both handleMessage overloads
 * go through accepted(), which finds the entry or gives null, then pick the body with bodyFor()
 * and call whichever handler the entry holds.
 */
#include "bridge/Dispatcher.h"

namespace velumo {

void Dispatcher::addOp(Page page, std::string name, OpHandler handler) {
    (page == Page::mini ? mini_ : main_)[std::move(name)] = {std::move(handler), {}};
}

void Dispatcher::addExactOp(Page page, std::string name, OpHandler handler) {
    (page == Page::mini ? mini_ : main_)[std::move(name)] = {std::move(handler), {}, true};
}

void Dispatcher::addTakingOp(Page page, std::string name, TakingOpHandler handler) {
    (page == Page::mini ? mini_ : main_)[std::move(name)] = {{}, std::move(handler), true};
}

// The pointer leads into the table itself, so a handler must not replace its own op while it runs.
// The URL prefix is matched case-sensitively, and a body that is no object or whose `op` is no
// string is refused before any lookup.
const Dispatcher::Op* Dispatcher::accepted(const ScriptMessage& message, Page sender) const {
    if (!message.isMainFrame) return nullptr;
    if (!message.frameURL || !message.frameURL->starts_with("file:")) return nullptr;
    const auto* body = message.body.if_object();
    if (!body) return nullptr;
    const auto* op = body->if_contains("op");
    if (!op || !op->is_string()) return nullptr;
    // A name known only to the other page's table counts as unknown here.
    const Table& table = sender == Page::mini ? mini_ : main_;
    const auto it = table.find(std::string_view(op->get_string()));
    return it == table.end() ? nullptr : &it->second;
}

namespace {

// The body an op is handed: for an op that takes the page's strings exactly, the one with lone
// surrogates kept, where the message has one.
template <class Message>
auto& bodyFor(bool exact, Message& message) {
    // `Message` is deduced with its constness, so one template gives a mutable body to the
    // overload that owns the message and a const one to the other. get_object() relies on
    // accepted() having checked the body.
    auto* kept = exact && message.exactBody ? message.exactBody->if_object() : nullptr;
    return kept ? *kept : message.body.get_object();
}

}  // namespace

bool Dispatcher::handleMessage(ScriptMessage&& message, Page sender) const {
    const Op* op = accepted(message, sender);
    if (!op) return false;
    auto& body = bodyFor(op->exact, message);
    if (op->takes)
        op->takes(body);
    else
        op->reads(body);
    return true;
}

bool Dispatcher::handleMessage(const ScriptMessage& message, Page sender) const {
    const Op* op = accepted(message, sender);
    if (!op) return false;
    const auto& body = bodyFor(op->exact, message);
    if (op->takes) {
        // The caller keeps its message, so the op moves values out of a copy.
        boost::json::object copy = body;
        op->takes(copy);
    } else {
        op->reads(body);
    }
    return true;
}

bool Dispatcher::hasOp(Page page, std::string_view name) const {
    const Table& table = page == Page::mini ? mini_ : main_;
    return table.find(name) != table.end();
}

std::vector<std::string> Dispatcher::ops(Page page) const {
    std::vector<std::string> names;
    for (const auto& [name, op] : page == Page::mini ? mini_ : main_) names.push_back(name);
    return names;
}

}  // namespace velumo
