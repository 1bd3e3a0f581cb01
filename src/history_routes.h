#pragma once
// The change history's routes: the list, one revision's texts, and restore through the
// workflow that made the change.
#include "server/panel_context.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zv {

// A revision id as the routes take it: 1 to 19 ASCII digits, no sign, no leading zero.
std::optional<std::uint64_t> parseRevisionId(std::string_view text);

void registerHistoryRoutes(RouteTable& routes, PanelContext& context);

}  // namespace zv
