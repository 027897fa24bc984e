#include "bridge/Dispatcher.h"

namespace velumo {

void Dispatcher::addOp(Page page, std::string name, OpHandler handler) {
    (page == Page::mini ? mini_ : main_)[std::move(name)] = {std::move(handler)};
}

void Dispatcher::addExactOp(Page page, std::string name, OpHandler handler) {
    (page == Page::mini ? mini_ : main_)[std::move(name)] = {std::move(handler), true};
}

bool Dispatcher::handleMessage(const ScriptMessage& message, Page sender) const {
    if (!message.isMainFrame) return false;
    if (!message.frameURL || !message.frameURL->starts_with("file:")) return false;
    const auto* body = message.body.if_object();
    if (!body) return false;
    const auto* op = body->if_contains("op");
    if (!op || !op->is_string()) return false;
    const Table& table = sender == Page::mini ? mini_ : main_;
    const auto it = table.find(std::string_view(op->get_string()));
    if (it == table.end()) return false;
    const auto* exact =
        it->second.exact && message.exactBody ? message.exactBody->if_object() : nullptr;
    it->second.handler(exact ? *exact : *body);
    return true;
}

bool Dispatcher::hasOp(Page page, std::string_view name) const {
    const Table& table = page == Page::mini ? mini_ : main_;
    return table.find(name) != table.end();
}

std::vector<std::string> Dispatcher::ops(Page page) const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : page == Page::mini ? mini_ : main_) names.push_back(name);
    return names;
}

}  // namespace velumo
