#include "platform/linux/GioWorkspace.h"

#include <gio/gio.h>

namespace velumo {

void GioWorkspace::openURL(const std::string& url) {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velumo
