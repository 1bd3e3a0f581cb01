#pragma once
// "/zvweb-config": the panel's own settings, read and saved by the settings page.
#include "common/async.h"
#include "common/error.h"
#include "history/recording.h"
#include "panel/zvweb_config.h"
#include "server/panel_context.h"

#include <cstdint>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

namespace zv::panel {

void registerRoutes(RouteTable& routes, PanelContext& context);

// The router's local wall clock as "HH:MM" and its UTC offset in whole hours, truncated
// toward zero (+5:30 gives 5, -3:30 gives -3).
std::string systemTimeText(std::time_t now);
std::int64_t systemTzOffsetHours(std::time_t now);

// GET answers the settings with the router's time, POST saves them and restarts the
// geo update scheduler from them.
Task<void> zvWebConfigGetHandler(Request& request, Response& response);
Task<void> zvWebConfigPostHandler(Request& request, Response& response, const PanelContext& context);

inline constexpr const char* kPanelArea = "panel";
inline constexpr const char* kPanelText = "settings";

// The settings workflow of the POST and of a restore: check, save, record, restart the
// scheduler. The error is the page's text.
Result<history::Recorded> applyZvWebConfig(const ZvWebConfig& config, const history::Origin& origin);
nlohmann::ordered_json panelSettingsJson(const history::Recorded& recorded);

}  // namespace zv::panel
