#include "framework/core_modules.hpp"

#include "framework/command.hpp"
#include "framework/events.hpp"

namespace framework {

bool UnsupportedModule::handle(CommandRequest& request) {
    request.responder().reject_text(texts::not_supported(request.name()));
    return true;
}

std::vector<std::unique_ptr<Module>> core_modules() {
    std::vector<std::unique_ptr<Module>> modules;
    modules.push_back(std::make_unique<PathModule>());
    modules.push_back(std::make_unique<EventModule>());
    modules.push_back(std::make_unique<WindowModule>());
    modules.push_back(std::make_unique<WebviewModule>());
    modules.push_back(std::make_unique<AppModule>());
    // Their commands are granted to the page but never used by it, and each would open a door: reading
    // any local image file by path, or page code taking over the application's own tray icon.
    for (const char* name : {"resources", "image", "menu", "tray"})
        modules.push_back(std::make_unique<UnsupportedModule>(name));
    return modules;
}

}  // namespace framework
